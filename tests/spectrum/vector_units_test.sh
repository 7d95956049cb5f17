#!/usr/bin/env bash
# The vector kernels' units are built for instruction sets that the processor
# may lack. They must define no weak or unique symbol: such a definition (an
# inline function or a template instance with external linkage) may be the
# copy the linker keeps for the whole program, and then run on a processor
# without the set. Arguments: the object files of a library (the spectrum's
# or the model's); its units named *_avx2.* and *_avx512.* are checked.
set -euo pipefail
checked=0
status=0
for object in "$@"; do
  case "$(basename "$object")" in
    *_avx2.* | *_avx512.*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  symbols="$(nm -C --defined-only "$object")" || { echo "nm cannot read $object"; exit 1; }
  # DW.ref.__gxx_personality_v0 (where a unit has unwinding tables, as in the
  # sanitizer build) is data, not code: the address of the C++ runtime's
  # personality routine, the same in every unit.
  shared="$(awk '$2 ~ /^[WVu]$/ && $3 !~ /^DW\.ref\./' <<< "$symbols")"
  if [ -n "$shared" ]; then
    echo "$object defines symbols that other units may share:"
    echo "$shared"
    status=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no vector kernel units in this build (not an x86-64 build): skipped"
  exit 77
fi
[ "$status" -eq 0 ] && echo "$checked vector kernel units define no shared symbol"
exit "$status"
