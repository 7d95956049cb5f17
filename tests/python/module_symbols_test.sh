#!/usr/bin/env bash
# module_symbols_test.sh MODULE: the Python module links the rooms of pure
# numerics, the model and the spectrum, and the SRF reader, and nothing else
# above them: no symbol of textio (the console and the files), outputs (the
# tool's files) or exporter (the export command) may be in it. Its symbols of
# the model, the spectrum and the reader must be, or the check below would
# pass on a stripped module.
# Exit status 77 (skipped) where nm is missing.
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
for room in model spectrum srf; do
  if ! grep -q " ${room}::" <<<"$symbols"; then
    echo "no symbol of ${room}:: in $module: nothing to check the others against"
    status=1
  fi
done
foreign=$(grep -E ' (textio|outputs|exporter)::' <<<"$symbols" || true)
if [ -n "$foreign" ]; then
  echo "$module holds $(wc -l <<<"$foreign") symbols of rooms it must not link:"
  echo "$foreign" | head -20
  status=1
fi
[ "$status" -eq 0 ] && echo "$module: model, spectrum and srf symbols, none of textio, outputs or exporter"
exit "$status"
