#!/usr/bin/env bash
# The model's vector sampling units give the scalar path's floats only if
# every product and sum is rounded apart, as there: their machine code must
# hold no fused multiply-add (vfmadd, vfmsub, vfnmadd, vfnmsub of any form).
# Arguments: the object files of the model library.
set -euo pipefail
checked=0
status=0
for object in "$@"; do
  case "$(basename "$object")" in
    samples_avx*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  code="$(objdump -d --no-show-raw-insn "$object")" || { echo "objdump cannot read $object"; exit 1; }
  fused="$(grep -E '\svf(n)?m(add|sub)' <<< "$code" || true)"
  if [ -n "$fused" ]; then
    echo "$object fuses multiplies with adds:"
    echo "$fused" | head -5
    status=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no vector sampling units in this build (not an x86-64 build): skipped"
  exit 77
fi
[ "$status" -eq 0 ] && echo "$checked vector sampling units fuse no multiply with an add"
exit "$status"
