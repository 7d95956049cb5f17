#!/usr/bin/env bash
# plots_test.sh GROUP SLIPTF PLOT
#
# Runs the plotting companion PLOT on the files of real runs of the tool
# SLIPTF, in a temporary directory. GROUP is one of:
#   figures        the three PNGs are drawn, complete and of the right size
#   missing        a missing input file or directory, or a wrong argument list
#   malformed      input files that are cut short, hold non-numbers, ...
#   gnuplot_fails  gnuplot fails on the last figure or writes no image
#   annotations    the texts written into the figures, for hand-made files
# Every failure case must give one error line, a non-zero exit, and leave the
# directory as it was: no new PNG, no temporary left behind, old PNGs kept.
# The directories listed hold only the fixed file names of the tool.
# shellcheck disable=SC2012
set -uo pipefail

# The cases run in other directories: make both paths absolute.
absolute() { printf '%s/%s\n' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
group=$1
sliptf=$(absolute "$2")
plot=$(absolute "$3")
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
failed=0 n=0

fail() {
  printf 'FAIL: %s: %s\n' "$case" "$*"
  failed=$((failed + 1))
}

# The line of a bad usage.
usage="usage: sliptf-plot [DIRECTORY] | sliptf-plot --srf FAULT.srf [--output FIGURE.png] [--notes]"

# Figures and their pixel sizes (width x height).
declare -A size=([slip_vel-5triangle.png]=1000x760 [slip_t.png]=1000x920 [slip_a.png]=1000x720)
inputs=(parameter.csv slip_a.csv slip_t.csv slip_vel-5triangle.csv)

# run_tool DIR ANSWER...: a real run of the tool in DIR with the answers given.
run_tool() {
  local dir=$1
  shift
  mkdir -p "$dir"
  (cd "$dir" && printf '%s\n' "$@" | "$sliptf" >/dev/null) || fail "sliptf failed in $dir"
}

# png_size FILE: WIDTHxHEIGHT from the IHDR chunk of a complete PNG (signature,
# IHDR first, IEND last); fails for anything else.
png_size() {
  local head tail
  head=$(od -An -tx1 -N24 "$1" | tr -d ' \n')
  tail=$(tail -c 12 "$1" | od -An -tx1 | tr -d ' \n')
  [ "${head:0:32}" = 89504e470d0a1a0a0000000d49484452 ] || return 1
  [ "$tail" = 0000000049454e44ae426082 ] || return 1
  printf '%dx%d\n' "0x${head:32:8}" "0x${head:40:8}"
}

# run_plot DIR [ARG...]: runs PLOT in DIR; sets rc, out and err.
run_plot() {
  local dir=$1
  shift
  (cd "$dir" && "$plot" "$@" >"$top/out" 2>"$top/err")
  rc=$?
  out=$(cat "$top/out")
  err=$(cat "$top/err")
}

# expect_figures DIR: the three PNGs beside the four inputs and nothing else.
expect_figures() {
  local f got
  for f in "${!size[@]}"; do
    if [ ! -f "$1/$f" ]; then
      fail "$f not written"
    elif ! got=$(png_size "$1/$f"); then
      fail "$f is not a complete PNG"
    elif [ "$got" != "${size[$f]}" ]; then
      fail "$f is $got, not ${size[$f]}"
    fi
  done
  got=$(ls -A "$1" | tr '\n' ' ')
  [ "$got" = "parameter.csv slip_a.csv slip_a.png slip_t.csv slip_t.png slip_vel-5triangle.csv slip_vel-5triangle.png " ] ||
    fail "directory holds: $got"
}

# expect_success: status 0 and nothing on either stream.
expect_success() {
  [ "$rc" -eq 0 ] || fail "exit status $rc, stderr: $err"
  [ -z "$out$err" ] || fail "unexpected output: $out$err"
}

# expect_error STATUS LINE DIR: the exit status, exactly LINE on stderr,
# nothing on stdout, and DIR as it was before (listing and old PNG).
expect_error() {
  [ "$rc" -eq "$1" ] || fail "exit status $rc, not $1"
  [ "$err" = "$2" ] || fail "stderr is \"$err\", not \"$2\""
  [ -z "$out" ] || fail "unexpected stdout: $out"
  [ "$(ls -A "$3")" = "$before" ] || fail "directory changed: $(ls -A "$3" | tr '\n' ' ')"
  if [ -f "$3/slip_t.png" ]; then
    [ "$(cat "$3/slip_t.png")" = "figure of an earlier run" ] || fail "old slip_t.png replaced"
  fi
}

# fresh NAME: a copy of the example run's files in a new directory, with a PNG
# of an earlier run that a failure must leave alone. Sets dir and before.
fresh() {
  dir=$top/$1
  mkdir "$dir"
  cp "$top/example/"*.csv "$dir/"
  printf 'figure of an earlier run' >"$dir/slip_t.png"
  before=$(ls -A "$dir")
}

example=(6 4.65 4.32 2.8)
run_tool "$top/example" "${example[@]}"

case $group in
figures)
  case="example answers, directory given as the argument"
  d=$top/arg
  run_tool "$d" "${example[@]}"
  run_plot "$top" "$d"
  expect_success
  expect_figures "$d"

  case="example answers, drawn again in the working directory"
  run_plot "$d"
  expect_success
  expect_figures "$d"

  case="ts of 12 s: asterisks in parameter.csv are drawn as 10 or more"
  d=$top/long
  run_tool "$d" 1 12 4 12
  sed -n 2p "$d/parameter.csv" | grep -q '\*\*\*\*\*' || fail "parameter.csv has no asterisks to test"
  run_plot "$d"
  expect_success
  expect_figures "$d"

  case="files with CR LF line ends"
  d=$top/crlf
  mkdir "$d"
  for f in "${inputs[@]}"; do sed 's/$/\r/' "$top/example/$f" >"$d/$f"; done
  run_plot "$d"
  expect_success
  expect_figures "$d"
  ;;

missing)
  for f in "${inputs[@]}"; do
    case="$f missing"
    fresh "no-$f"
    rm "$dir/$f"
    before=$(ls -A "$dir")
    run_plot "$dir"
    expect_error 2 "sliptf-plot: $f: no such file" "$dir"
  done

  case="parameter.csv missing, directory given as the argument"
  fresh arg
  rm "$dir/parameter.csv"
  before=$(ls -A "$dir")
  run_plot "$top" "$dir"
  expect_error 2 "sliptf-plot: $dir/parameter.csv: no such file" "$dir"

  case="directory that does not exist"
  fresh nodir
  run_plot "$dir" "$top/nowhere"
  expect_error 2 "sliptf-plot: $top/nowhere: no such directory" "$dir"

  case="two arguments"
  fresh twoargs
  run_plot "$dir" . .
  expect_error 2 "$usage" "$dir"

  case="unknown option"
  fresh badoption
  run_plot "$dir" --colour
  expect_error 2 "$usage" "$dir"

  case="--version"
  fresh version
  run_plot "$dir" --version
  [ "$rc" -eq 0 ] || fail "exit status $rc"
  [ "$out" = "sliptf-plot 1.1" ] || fail "stdout is \"$out\""
  [ -z "$err" ] || fail "unexpected stderr: $err"
  [ "$(ls -A "$dir")" = "$before" ] || fail "directory changed"
  ;;

malformed)
  # file | change made with a shell command in the directory | message
  while IFS='|' read -r file change message; do
    case="$file: $message"
    fresh "case$((++n))"
    (cd "$dir" && eval "$change") || fail "could not make the change: $change"
    run_plot "$dir"
    expect_error 2 "sliptf-plot: $file: $message" "$dir"
  done <<'EOF'
slip_t.csv|head -n 500 slip_t.csv >x && mv x slip_t.csv|ends after 499 data rows; a complete file has 1001
slip_t.csv|tail -n 1 slip_t.csv >>slip_t.csv|more than 1001 data rows
slip_t.csv|: >slip_t.csv|empty file
slip_t.csv|sed -i '10s/[^,]*,$//' slip_t.csv|line 10: 3 fields where 4 are expected
slip_t.csv|sed -i '3s/^    0.01,/    0.00,/' slip_t.csv|line 3: the time is not after the one before
slip_vel-5triangle.csv|sed -i '100s/^\(\([^,]*,\)\{6\}\)[^,]*,/\1***************,/' slip_vel-5triangle.csv|line 100, field 7: asterisks (a value too wide for its column)
slip_a.csv|sed -i '30s/^\(\([^,]*,\)\{2\}\)[^,]*,/\1            nan,/' slip_a.csv|line 30, field 3: not a number: "nan"
slip_a.csv|cp slip_t.csv slip_a.csv|line 1 is not the header "freq (Hz),slip_a (dis),slip_a (vel),slip_a (acc)"
slip_a.csv|sed -i '2,$s/,.*/,    0.00000E+00,    0.00000E+00,    0.00000E+00,/' slip_a.csv|field 2 is nowhere above zero; nothing to draw on a log axis
parameter.csv|sed -i '2s/^[^,]*,/abc,/' parameter.csv|line 2, field 1: not a number: "abc"
parameter.csv|sed -i '2s/,$/,1.000,/' parameter.csv|line 2: 12 fields where 11 are expected
parameter.csv|sed -i '1s/td/tx/' parameter.csv|line 1 is not the header of the parameter row
parameter.csv|sed -i '9s/^ 3,/ 7,/' parameter.csv|line 9: window number 7 where 3 is expected
parameter.csv|head -n 9 parameter.csv >x && mv x parameter.csv|ends after 9 lines; a complete file has 11
EOF
  ;;

gnuplot_fails)
  # A gnuplot that draws the first two figures and then fails part-way
  # through the third, after writing half an image; then one that succeeds
  # without writing anything.
  real=$(command -v gnuplot) || {
    echo "gnuplot not found"
    exit 1
  }
  mkdir "$top/bin"
  cat >"$top/bin/gnuplot" <<EOF
#!/usr/bin/env bash
case \$1 in
  *spectra.gp)
    head -c 100 "\$(dirname "\$1")/triangles.png" >"\$(dirname "\$1")/spectra.png"
    printf '\n"%s" line 9: simulated failure\n\n' "\$1" >&2
    exit 1 ;;
esac
[ -n "\${SILENT_GNUPLOT:-}" ] && exit 0
exec "$real" "\$@"
EOF
  chmod +x "$top/bin/gnuplot"

  case="gnuplot fails on the last figure"
  fresh late
  PATH=$top/bin:$PATH run_plot "$dir"
  expect_error 1 "sliptf-plot: slip_a.png: gnuplot failed: simulated failure" "$dir"

  case="gnuplot writes no image"
  fresh silent
  SILENT_GNUPLOT=1 PATH=$top/bin:$PATH run_plot "$dir"
  expect_error 1 "sliptf-plot: slip_vel-5triangle.png: gnuplot wrote no image" "$dir"
  ;;

annotations)
  # Hand-made files whose annotations are worked out by hand: the slip
  # velocity function is 1 m/s at every sample after t = 0 and the sum of the
  # triangles equals it except where a case sets it; the slip is 1 m except
  # on the last row; Vm is 2 m/s. A gnuplot on PATH keeps a copy of each
  # script it draws, so that the texts of the figures can be read back.
  real=$(command -v gnuplot) || {
    echo "gnuplot not found"
    exit 1
  }
  mkdir "$top/bin"
  cat >"$top/bin/gnuplot" <<EOF
#!/usr/bin/env bash
cp "\$1" "\$KEEP_SCRIPTS/"
exec "$real" "\$@"
EOF
  chmod +x "$top/bin/gnuplot"

  # fixture DIR FINAL REQUESTED [TIME:SUM...]: the four files in DIR, with the
  # final slip FINAL, the slip field REQUESTED of parameter.csv, and the sum of
  # the triangles set to SUM at each TIME given.
  fixture() {
    local dir=$1 final=$2 requested=$3
    shift 3
    mkdir "$dir"
    awk -v final="$final" 'BEGIN {
      print " time (s),slip_t (dis),slip_t (vel),slip_t (acc)"
      printf "%8.2f,%15.5f,%15.5f,%15.5f,\n", 0, 0, 0, 0
      for (i = 1; i < 1000; i++) printf "%8.2f,%15.5f,%15.5f,%15.5f,\n", i / 100, 1, 1, 0
      printf "%8.2f,%15s,%15.5f,%15.5f,\n", 10, final, 1, 0
    }' >"$dir/slip_t.csv"
    awk -v sums="$*" 'BEGIN {
      n = split(sums, s, " ")
      for (k = 1; k <= n; k++) { split(s[k], p, ":"); sum[sprintf("%.2f", p[1])] = p[2] }
      print " time (s),tri_1,tri_2,tri_3,tri_4,tri_5,sum_triangle(Zedoda),Nakamura-Miyatake"
      printf "%8.2f,", 0
      for (k = 1; k <= 7; k++) printf "%15.5f,", 0
      printf "\n"
      for (i = 1; i <= 1000; i++) {
        t = sprintf("%.2f", i / 100)
        printf "%8s,%15.5f,%15.5f,%15.5f,%15.5f,%15.5f,%15.5f,%15.5f,\n", t, 0.2, 0.2, 0.2, 0.2, 0.2,
          (t in sum) ? sum[t] : 1, 1
      }
    }' >"$dir/slip_vel-5triangle.csv"
    awk 'BEGIN {
      print " freq (Hz),slip_a (dis),slip_a (vel),slip_a (acc)"
      for (i = 1; i <= 2512; i++)
        printf "%8.4f,    0.10000E+01,    0.10000E+01,    0.10000E+01,\n", i * 0.1 / 6.2831855
    }' >"$dir/slip_a.csv"
    cat >"$dir/parameter.csv" <<EOF
 td (s),Vm (m/s),tr (s),ts (s),slip (m),td2 (s)              ,V_td (m/s),tr2 (s),V_tr (m/s),ts2 (s),V_ts (m/s)
0.053,2.000,1.867,2.800,$requested,0.050,2.000,1.870,1.397,2.800,0.000,

 Number of Time Windows,Interval Time (s)
 5,0
 Time Window Number,1st Half Rise Time (s)     ,2nd Half Rise Time (s),Ratio of Triangle area
 1,  1.5,  0.25,  0.5
 2,  0.75,  0.5,  0.25
 3,  0.4,  0.2,  0.125
 4,  0.2,  0.05,  0.0625
 5,  0.05,  0.15,  0.0625
EOF
  }

  # expect_text FIGURE TEXT, absent_text FIGURE TEXT: whether the script of
  # FIGURE (triangles, history, spectra) holds TEXT.
  expect_text() { grep -qF -- "$2" "$KEEP_SCRIPTS/$1.gp" || fail "$1 lacks: $2"; }
  absent_text() { ! grep -qF -- "$2" "$KEEP_SCRIPTS/$1.gp" || fail "$1 holds: $2"; }

  # plot_fixture NAME FINAL REQUESTED [TIME:SUM...]: draws that fixture.
  plot_fixture() {
    fixture "$top/$1" "$2" "$3" "${@:4}"
    export KEEP_SCRIPTS=$top/$1-scripts
    mkdir "$KEEP_SCRIPTS"
    PATH=$top/bin:$PATH run_plot "$top/$1"
    expect_success
    expect_figures "$top/$1"
  }

  case="final slip below the requested one; the sum off the function at three times, two equally far"
  plot_fixture below 2.34567 2.400 0.37:1.25 0.50:0.8 0.80:0.75
  expect_text history 'set label 100 "Samples every 0.01 s; their final slip (at 10 s) is 2.34567 m, 0.05433 m (2.3 %) below the requested 2.4 m"'
  expect_text history 'title "requested slip, 2.4 m"'
  expect_text triangles 'set label "All five triangles start at t = 0 and are scaled so that their total area is the requested slip (2.4 m)."'
  expect_text triangles 'set label "Misfit: the sum of the triangles differs from the function by at most 0.25000 m/s (12.5 % of Vm), at t = 0.37 s (sum above)"'
  expect_text triangles 'set arrow from 0.37, 1.25000 to 0.37, 1.00000 heads'
  expect_text triangles 'title "triangle 1: peak 1.50 s, end 1.75 s, 50.0 % of the area"'
  expect_text triangles 'title "triangle 3: peak 0.40 s, end 0.60 s, 12.5 % of the area"'
  expect_text spectra 'set label "Samples 0.01 s apart: Nyquist frequency 50 Hz, beyond the last frequency plotted (40 Hz)"'
  expect_text spectra 'set label "Shaded, above 25 Hz (half the Nyquist frequency): the curves flatten because of the sampling, not the source"'
  expect_text spectra 'set object 1 rect from first 25, graph 0 to graph 1, graph 1'

  case="final slip equal to the requested one; the sum equal to the function"
  plot_fixture equal 2.40000 2.400
  expect_text history '"Samples every 0.01 s; their final slip (at 10 s) is 2.40000 m, equal to the requested 2.4 m"'
  expect_text triangles 'set label "Misfit: the sum of the triangles equals the function at every sample"'
  absent_text triangles 'heads'

  case="requested slip of 10 m or more; two sums equally far off, below and above"
  plot_fixture wide 12.45000 '*****' 2.00:0.6 3.00:1.4
  expect_text history '"Samples every 0.01 s; their final slip (at 10 s) is 12.45000 m; the requested slip is 10 m or more"'
  absent_text history 'requested slip,'
  expect_text triangles '"Misfit: the sum of the triangles differs from the function by at most 0.40000 m/s (20.0 % of Vm), at t = 2 s (sum below)"'
  ;;

*)
  echo "unknown group: $group"
  exit 2
  ;;
esac

if [ "$failed" -eq 0 ]; then
  echo "plots.$group: all cases passed"
  exit 0
fi
echo "plots.$group: $failed failures"
exit 1
