#!/usr/bin/env bash
# The vector kernels' units are built for instruction sets that the processor
# may lack. They must define no weak or unique symbol: such a definition (an
# inline function or a template instance with external linkage) may be the
# copy the linker keeps for the whole program, and then run on a processor
# without the set. Arguments: the object files of the spectrum library.
set -euo pipefail
checked=0
status=0
for object in "$@"; do
  case "$(basename "$object")" in
    amplitudes_avx*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  # DW.ref.__gxx_personality_v0 (where a unit has unwinding tables, as in the
  # sanitizer build) is data, not code: the address of the C++ runtime's
  # personality routine, the same in every unit.
  shared="$(nm -C --defined-only "$object" | awk '$2 ~ /^[WVu]$/ && $3 !~ /^DW\.ref\./' || true)"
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
