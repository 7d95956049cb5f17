#!/usr/bin/env bash
# module_symbols_test.sh MODULE LIBRARY...: the Python module links the rooms of
# pure numerics, the model and the spectrum, and the SRF reader, and nothing
# else above them: no symbol of textio (the console and the files) or outputs
# (the tool's files) may be in it, and of exporter (the export command) only
# those of its staged output file, the LIBRARY files (the rooms staged and
# export_errors) that the figure command writes with. Its symbols of the model,
# the spectrum and the reader must be, or the check below would pass on a
# stripped module. Exit status 77 (skipped) where nm is missing.
set -uo pipefail
module=$1
shift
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
# A symbol's name without its address and kind.
names() { sed -E 's/^[0-9a-f]* *[A-Za-z] //' | sort -u; }
if ! staged=$(nm -C --defined-only "$@" 2>/dev/null | grep ' exporter::' | names); then
  echo "nm cannot read $*"
  exit 1
fi
foreign=$(
  grep -E ' (textio|outputs)::' <<<"$symbols"
  comm -23 <(grep ' exporter::' <<<"$symbols" | names) <(printf '%s\n' "$staged") | grep .
)
if [ -n "$foreign" ]; then
  echo "$module holds $(wc -l <<<"$foreign") symbols of rooms it must not link:"
  echo "$foreign" | head -20
  status=1
fi
[ "$status" -eq 0 ] &&
  echo "$module: model, spectrum and srf symbols, none of textio or outputs, of exporter its staged output alone"
exit "$status"
