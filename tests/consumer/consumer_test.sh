#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the consumer project in
# tests/consumer/project against it (find_package(sliptf), sliptf::model),
# runs the installed tool on the example answers and the consumer on its
# time history file, and checks the consumer's report.
#   consumer_test.sh BUILD_DIR CMAKE CXX "CXX_FLAGS"
set -euo pipefail
build="$1" cmake="$2" cxx="$3" flags="$4"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
"$cmake" -S "$here/project" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
found="$(sed -n 's/^sliptf_DIR:PATH=//p' "$work/build/CMakeCache.txt")"
if [ "$found" != "$work/prefix/lib/cmake/sliptf" ]; then
  echo "consumer_test: the package was found in '$found', not in the installed prefix" >&2
  exit 1
fi
"$cmake" --build "$work/build" >/dev/null

mkdir "$work/run"
(cd "$work/run" && printf '6\n4.65\n4.32\n2.8\n' | "$work/prefix/bin/sliptf" >/dev/null)
report="$("$work/build/consumer" 6 4.65 4.32 2.8 "$work/run/slip_t.csv")" || {
  echo "$report" >&2
  exit 1
}
echo "$report"
# The example answers: the search brackets the root at its first trial and
# halves its step twelve times; the peak at td is vm = 4.32 m/s.
expected="consumer: 1001 samples equal to the file; tb = 0.0563[0-9]* s after 14 trials; v\(td\) = 4.3200[0-9]* m/s"
[[ "$report" =~ ^$expected$ ]] || { echo "consumer_test: unexpected report" >&2; exit 1; }
