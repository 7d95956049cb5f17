#!/usr/bin/env bash
# module_symbols_test.sh MODULE: the Python module links the rooms of pure
# numerics, the model and the spectrum, the SRF reader, and the export
# (exporter and its rooms: a described fault's subfaults and its campaigns,
# written by the command's own code), and nothing of the interactive tool
# above them: no symbol of textio (the console and the files) or outputs (the
# tool's files) may be in it. Its symbols of the model, the spectrum, the
# reader and the export must be, or the check below would pass on a stripped
# module. Exit status 77 (skipped) where nm is missing.
set -uo pipefail
module=$1
if ! command -v nm >/dev/null; then
  echo "nm not found (binutils): skipped"
  exit 77
fi
if ! symbols=$(nm -C "$module"); then
  echo "nm cannot read $module"
  exit 1
fi
status=0
for room in model spectrum srf exporter; do
  if ! grep -q " ${room}::" <<<"$symbols"; then
    echo "no symbol of ${room}:: in $module: nothing to check the others against"
    status=1
  fi
done
foreign=$(grep -E ' (textio|outputs)::' <<<"$symbols")
if [ -n "$foreign" ]; then
  echo "$module holds $(wc -l <<<"$foreign") symbols of rooms it must not link:"
  echo "$foreign" | head -20
  status=1
fi
[ "$status" -eq 0 ] &&
  echo "$module: model, spectrum, srf and exporter symbols, none of textio or outputs"
exit "$status"
