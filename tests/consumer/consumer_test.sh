#!/usr/bin/env bash
# Checks that the README's project and program ("The model as a library",
# C++) are those of tests/consumer/project, installs the build into a
# temporary prefix, builds that project against it (find_package(sliptf),
# sliptf::model), runs the installed tool on the example answers and checks
# both programs: the README's one line and the comparison's report on the
# tool's time history file.
#   consumer_test.sh BUILD_DIR CMAKE CXX "CXX_FLAGS"
set -euo pipefail
build="$1" cmake="$2" cxx="$3" flags="$4"
here="$(cd "$(dirname "$0")" && pwd)"
readme="$here/../../README.md"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "consumer_test: $*" >&2
  exit 1
}

# The fenced block on the lines after the README's line "<!-- MARKER -->".
block() {
  awk -v marker="<!-- $1 -->" '
    $0 == marker { state = 1; next }
    state == 1 { if ($0 ~ /^```[a-z]+$/) { state = 2; next } exit }
    state == 2 { if ($0 == "```") { state = 3; exit } print }
    END { if (state != 3) exit 1 }
  ' "$readme"
}
block "tests/consumer/project/main.cpp is this block" >"$work/main.cpp" ||
  fail "no main.cpp block in the README"
block "tests/consumer/project/CMakeLists.txt starts with this block" >"$work/CMakeLists.txt" ||
  fail "no CMakeLists.txt block in the README"
diff -u "$work/main.cpp" "$here/project/main.cpp" >&2 ||
  fail "the README's program is not tests/consumer/project/main.cpp"
diff -u "$work/CMakeLists.txt" <(head -n "$(wc -l <"$work/CMakeLists.txt")" \
  "$here/project/CMakeLists.txt") >&2 ||
  fail "tests/consumer/project/CMakeLists.txt does not start with the README's project"

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
"$cmake" -S "$here/project" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags -Wall -Wextra -Werror" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
found="$(sed -n 's/^sliptf_DIR:PATH=//p' "$work/build/CMakeCache.txt")"
if [ "$found" != "$work/prefix/lib/cmake/sliptf" ]; then
  fail "the package was found in '$found', not in the installed prefix"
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
[[ "$report" =~ ^$expected$ ]] || fail "unexpected report"

line="$("$work/build/my_source")" || fail "my_source failed"
echo "$line"
number='([0-9.]+)'
pattern="^slip $number to $number m; tb = (0\.0563[0-9]{2}) s; peak $number m/s at t = $number s$"
[[ "$line" =~ $pattern ]] || fail "unexpected line from the README's program"
low="${BASH_REMATCH[1]}" high="${BASH_REMATCH[2]}" peak="${BASH_REMATCH[4]}" at="${BASH_REMATCH[5]}"
# The range from the formulas, in double: 4/3 vm td, and the slip S(tb) of
# the function with tb = 1.01 td (td = 1/(pi fmax), tr = 2 ts/3).
awk -v low="$low" -v high="$high" 'BEGIN {
  vm = 4.32; ts = 2.8; td = 1 / (6 * 3.1415927); tr = 2 * ts / 3; am = 2 * vm / td
  tb = 1.01 * td
  eps = tb + tb / 2 * (1 - tb / (2 * td)) / (1 - tb / td); if (eps > tb) eps = tb
  b = -2 * am * (1 - tb / td) * (tb - eps) ^ 1.5; s = sqrt(tr - eps); c = b / s
  top = am * tb ^ 2 / 2 - am * tb ^ 3 / (6 * td) + 2 * b * (s - sqrt(tb - eps)) + c * (ts - tr) / 2
  bottom = 4 / 3 * vm * td
  bad = (low - bottom) ^ 2 > (2e-6 * bottom) ^ 2 || (high - top) ^ 2 > (1e-5 * top) ^ 2
  if (bad) printf "range %s to %s m, formulas %.7g to %.7g m\n", low, high, bottom, top
  exit bad
}' >&2 || fail "the README's program's range is not the formulas'"
# The largest sample and its time: the largest of the tool's file.
largest="$(awk -F, 'NR > 1 { v = $3 + 0; if (v > max) { max = v; row = $1 + 0; text = $3 } }
  END { gsub(/ /, "", text); printf "%s %.2f", text, row }' "$work/run/slip_t.csv")"
[ "$largest" == "$peak $at" ] ||
  fail "the README's program's peak $peak at $at s is not the file's $largest"
