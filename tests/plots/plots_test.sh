#!/usr/bin/env bash
# plots_test.sh GROUP SLIPTF PLOT EXPORT VERSION
#
# Runs the plotting companion PLOT on the files of real runs of the tool
# SLIPTF, and on SRF files, in a temporary directory; VERSION is the
# project's, the one --version gives. GROUP is one of:
#   figures        the three PNGs are drawn, complete and of the right size
#   missing        a missing input file or directory, or a wrong argument list
#   malformed      input files that are cut short, hold non-numbers, ...
#   gnuplot_fails  gnuplot fails on the last figure or writes no image
#   annotations    the texts written into the figures, for hand-made files
#   srf_figures    --srf: the figures of hand-made SRFs (and of one written by
#                  sliptf-export, EXPORT) drawn, complete, of the right size
#                  and where they belong
#   srf_texts      --srf: the texts, panels, hypocentre and moment rate of the
#                  figures of hand-made SRFs, worked out by hand
#   srf_refused    --srf: bad usage, files that are not SRFs, are cut short or
#                  hold non-numbers, and gnuplot failing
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
export=$(absolute "$4")
version=$5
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

# srf_fixtures DIR: hand-made SRFs in DIR. Every subfault is 1 km^2
# (AREA 1e10 cm^2); every function is three samples, the middle one twice
# the slip, so that DT (0.5 s) times their sum is the slip, except in old.srf.
#   two.srf     SRF 2.0, two segments on the equator striking east: 4 x 2
#               subfaults of 1 km, vertical, then 3 x 2 dipping 45 degrees;
#               VS 3 km/s, DEN 2.5 g/cm^3 (mu = 2.25e10 Pa); slip 1 m, 2 m at
#               point 6, 0.5 m on segment 2; the hypocentre at SHYP -1.5,
#               DHYP 1.5, point 5, TINIT 0.
#   old.srf     SRF 1.0 (no VS, DEN): one segment of 3 x 1 subfaults striking
#               north, dipping 60 degrees; slips 1, 2, 3 m; DT 0.1 s, five
#               samples.
#   other.srf   SRF 2.0 as other generators write it: a comment, SHYP and DHYP
#               -999.9, slip in two or three components; 2 x 2 subfaults, VS
#               3.5 km/s, DEN 2.8 (mu = 3.43e10 Pa).
#   points.srf  SRF 2.0 without a PLANE block: 3 x 2 points 1 km apart.
srf_fixtures() {
  cat >"$1/two.srf" <<'EOF'
2.0
PLANE 2
 0.0000 0.0000 4 2 4.0 2.0
 90 90 0.0 -1.5 1.5
 0.0360 0.0000 3 2 3.0 2.0
 90 45 0.0 -1.0 0.5
POINTS 14
 -0.013500 0.000000 0.5000 90 90 1.0e+10 0.5 0.5 3.0e+05 2.5
 90 100 3 0 0 0 0
 0 200 0
 -0.004500 0.000000 0.5000 90 90 1.0e+10 1 0.5 3.0e+05 2.5
 90 100 3 0 0 0 0
 0 200 0
 0.004500 0.000000 0.5000 90 90 1.0e+10 1.5 0.5 3.0e+05 2.5
 90 100 3 0 0 0 0
 0 200 0
 0.013500 0.000000 0.5000 90 90 1.0e+10 2 0.5 3.0e+05 2.5
 90 100 3 0 0 0 0
 0 200 0
 -0.013500 0.000000 1.5000 90 90 1.0e+10 0 0.5 3.0e+05 2.5
 90 100 3 0 0 0 0
 0 200 0
 -0.004500 0.000000 1.5000 90 90 1.0e+10 0.5 0.5 3.0e+05 2.5
 90 200 3 0 0 0 0
 0 400 0
 0.004500 0.000000 1.5000 90 90 1.0e+10 1 0.5 3.0e+05 2.5
 90 100 3 0 0 0 0
 0 200 0
 0.013500 0.000000 1.5000 90 90 1.0e+10 1.5 0.5 3.0e+05 2.5
 90 100 3 0 0 0 0
 0 200 0
 0.027000 -0.003182 0.3536 90 45 1.0e+10 2.5 0.5 3.0e+05 2.5
 90 50 3 0 0 0 0
 0 100 0
 0.036000 -0.003182 0.3536 90 45 1.0e+10 3 0.5 3.0e+05 2.5
 90 50 3 0 0 0 0
 0 100 0
 0.045000 -0.003182 0.3536 90 45 1.0e+10 3.5 0.5 3.0e+05 2.5
 90 50 3 0 0 0 0
 0 100 0
 0.027000 -0.009546 1.0607 90 45 1.0e+10 3 0.5 3.0e+05 2.5
 90 50 3 0 0 0 0
 0 100 0
 0.036000 -0.009546 1.0607 90 45 1.0e+10 3.5 0.5 3.0e+05 2.5
 90 50 3 0 0 0 0
 0 100 0
 0.045000 -0.009546 1.0607 90 45 1.0e+10 4 0.5 3.0e+05 2.5
 90 50 3 0 0 0 0
 0 100 0
EOF
  cat >"$1/old.srf" <<'EOF'
1.0
PLANE 1
 10.0000 45.0000 3 1 3.0 1.0
 0 60 2.0 0.0 0.5
POINTS 3
 10.003182 44.991001 2.4330 0 60 1.0e+10 0.4 0.1
 90 100 5 0 0 0 0
 0 500 500 0 0
 10.003182 45.000000 2.4330 0 60 1.0e+10 0 0.1
 90 200 5 0 0 0 0
 0 1000 1000 0 0
 10.003182 45.008999 2.4330 0 60 1.0e+10 0.4 0.1
 90 300 5 0 0 0 0
 0 1500 1500 0 0
EOF
  cat >"$1/other.srf" <<'EOF'
2.0
# written by another generator: three slip components
PLANE 1
 10.0000 45.0000 2 2 2.0 2.0
 0.0 90.0 1.0 -999.9 -999.9
POINTS 4
 10.000000 44.995501 1.5000 0 90 1.0e+10 0.5 0.5 3.5e+05 2.8
 0 30 3 40 3 0 0
 0 60 0 0 80 0
 10.000000 45.004499 1.5000 0 90 1.0e+10 0.5 0.5 3.5e+05 2.8
 0 20 3 20 3 10 3
 0 40 0 0 40 0 0 20 0
 10.000000 44.995501 2.5000 0 90 1.0e+10 0.5 0.5 3.5e+05 2.8
 0 100 3 0 0 0 0
 0 200 0
 10.000000 45.004499 2.5000 0 90 1.0e+10 0 0.5 3.5e+05 2.8
 0 100 3 0 0 0 0
 0 200 0
EOF
  cat >"$1/points.srf" <<'EOF'
2.0
POINTS 6
 -118.000000 34.000000 3.0 90 90 1.0e+10 0 0.5 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 200 0
 -117.989154 34.000000 3.0 90 90 1.0e+10 0.3 0.5 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 200 0
 -117.978308 34.000000 3.0 90 90 1.0e+10 0.6 0.5 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 200 0
 -118.000000 34.009000 3.0 90 90 1.0e+10 0.2 0.5 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 200 0
 -117.989154 34.009000 3.0 90 90 1.0e+10 0.5 0.5 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 200 0
 -117.978308 34.009000 3.0 90 90 1.0e+10 0.8 0.5 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 200 0
EOF
}

# keeping_gnuplot: a gnuplot on PATH that keeps a copy of the scripts and
# data of each figure in $KEEP, so that what they hold can be read back.
keeping_gnuplot() {
  local real
  real=$(command -v gnuplot) || {
    echo "gnuplot not found"
    exit 1
  }
  mkdir -p "$top/bin"
  cat >"$top/bin/gnuplot" <<EOF
#!/usr/bin/env bash
cp "\$(dirname "\$1")"/*.gp "\$(dirname "\$1")"/*.dat "\$(dirname "\$1")"/*.txt "\$KEEP/" 2>/dev/null
exec "$real" "\$@"
EOF
  chmod +x "$top/bin/gnuplot"
}

# expect_figure PNG: a complete PNG of 1200 x 1000 pixels.
expect_figure() {
  local got
  if [ ! -f "$1" ]; then
    fail "$1 not written"
  elif ! got=$(png_size "$1"); then
    fail "$1 is not a complete PNG"
  elif [ "$got" != 1200x1000 ]; then
    fail "$1 is $got, not 1200x1000"
  fi
}

# expect_listing DIR NAMES: DIR holds exactly NAMES (blank-separated, in the
# order of ls -A): no temporary left behind.
expect_listing() {
  local got
  got=$(ls -A "$1" | tr '\n' ' ')
  [ "$got" = "$2 " ] || fail "$1 holds: $got"
}

# expect_rate FILE TIME:VALUE...: the rate in FILE (time, rate) is VALUE at
# each TIME given and zero at every other time, to 1e-9 of the largest.
expect_rate() {
  local file=$1 got
  shift
  got=$(awk -v want="$*" '
    BEGIN {
      n = split(want, w, " ")
      for (i = 1; i <= n; i++) {
        split(w[i], p, ":")
        v[sprintf("%.6f", p[1])] = p[2]
        if (p[2] > big) big = p[2]
      }
    }
    {
      t = sprintf("%.6f", $1)
      d = $2 - ((t in v) ? v[t] : 0)
      if (d * d > (1e-9 * big) ^ 2) printf "%s at %s s where %s is expected; ", $2, $1, (t in v) ? v[t] : 0
      if (t in v) seen[t] = 1
    }
    END { for (t in v) if (!(t in seen)) printf "no value at %s s; ", t }' "$file")
  [ -z "$got" ] || fail "rate: $got"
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

  # A name holding a newline, a control byte or bytes that are not UTF-8:
  # one line, with the escapes of sliptf-export's messages.
  case="directory names that are not one line of text"
  fresh oddnames
  run_plot "$dir" "$top/no"$'\n'"where"
  expect_error 2 "sliptf-plot: $top/no\\nwhere: no such directory" "$dir"
  run_plot "$dir" "$top/"$'\t\x01\xff'"x"
  expect_error 2 "sliptf-plot: $top/\\t\\x01\\xFFx: no such directory" "$dir"
  mkdir "$top/run"$'\n'"two"
  cp "$dir"/*.csv "$top/run"$'\n'"two"/
  sed -i '10s/[^,]*,$//' "$top/run"$'\n'"two/slip_t.csv"
  run_plot "$dir" "$top/run"$'\n'"two"
  expect_error 2 "sliptf-plot: $top/run\\ntwo/slip_t.csv: line 10: 3 fields where 4 are expected" "$dir"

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
  [ "$out" = "sliptf-plot $version" ] || fail "stdout is \"$out\""
  [ -z "$err" ] || fail "unexpected stderr: $err"
  [ "$(ls -A "$dir")" = "$before" ] || fail "directory changed"
  # The script of the source tree, which the build has not filled in, takes
  # the same version from the project's CMakeLists.txt.
  source_plot="$(cd "$(dirname "$0")/../../tools" && pwd)/sliptf-plot"
  out=$(cd "$dir" && "$source_plot" --version 2>&1)
  [ "$out" = "sliptf-plot $version" ] || fail "tools/sliptf-plot --version gives \"$out\""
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

srf_figures)
  d=$top/srf
  mkdir -p "$d/sub"
  srf_fixtures "$d/sub"
  for f in two old other points; do
    case="$f.srf, drawn beside it"
    run_plot "$d/sub" --srf "$f.srf"
    expect_success
    expect_figure "$d/sub/$f.png"
  done
  expect_listing "$d/sub" "old.png old.srf other.png other.srf points.png points.srf two.png two.srf"

  case="--srf=PATH from another directory: the figure beside the SRF"
  rm "$d/sub/two.png"
  run_plot "$d" --srf=sub/two.srf
  expect_success
  expect_figure "$d/sub/two.png"
  expect_listing "$d" "sub"

  case="--output, over a figure of an earlier run, and --output=PATH"
  printf 'figure of an earlier run' >"$d/fig.png"
  run_plot "$d" --output fig.png --srf sub/old.srf
  expect_success
  expect_figure "$d/fig.png"
  run_plot "$d" --srf sub/old.srf --output="$d/sub/old-again.png"
  expect_success
  expect_figure "$d/sub/old-again.png"

  case="names without .srf: .png added, or put for the last extension"
  cp "$d/sub/two.srf" "$d/fault"
  cp "$d/sub/two.srf" "$d/a.b.srf"
  run_plot "$d" --srf fault
  expect_success
  run_plot "$d" --srf a.b.srf
  expect_success
  expect_figure "$d/fault.png"
  expect_figure "$d/a.b.png"
  expect_listing "$d" "a.b.png a.b.srf fault fault.png fig.png sub"

  case="CR LF line ends"
  sed 's/$/\r/' "$d/sub/two.srf" >"$d/crlf.srf"
  run_plot "$d" --srf crlf.srf
  expect_success
  expect_figure "$d/crlf.png"

  case="a point written by sliptf-export, its samples six a line"
  "$export" --fmax 6 --slip 4.65 --vm 4.32 --ts 2.8 --format srf --output "$d/point.srf" \
    --lon -118 --lat 34 --depth 3 --strike 90 --dip 90 --rake 0 --area 1e6 --vs 3200 --density 2700 ||
    fail "sliptf-export failed"
  run_plot "$d" --srf point.srf --notes
  [ "$rc" -eq 0 ] || fail "exit status $rc, stderr: $err"
  expect_figure "$d/point.png"
  # mu = 3200^2 x 2700 = 2.7648e10 Pa; M0 = mu x 1e6 m^2 x 4.65 m.
  grep -qxF "M0 = 1.286e+17 N m, Mw = 5.34 (Mw = (2/3)(log10 M0 − 9.1); μ = VS² × DEN of each point)" <<<"$out" ||
    fail "no M0 line in: $out"
  grep -q "^SRF 2.0: 1 point on 1 segment. Maximum slip 4.65 m. Rupture front from 0 to 0 s; slip until " <<<"$out" ||
    fail "no count line in: $out"
  ;;

srf_texts)
  keeping_gnuplot
  d=$top/texts
  mkdir "$d"
  srf_fixtures "$d"
  # draw NAME SRF [SED]: draws SRF (changed by the sed script SED, if given,
  # as NAME.srf) with --notes, keeping the scripts and data in $KEEP.
  draw() {
    local name=$1 srf=$2
    if [ $# -ge 3 ]; then sed "$3" "$d/$srf" >"$d/$name.srf"; fi
    export KEEP=$top/keep-$name
    mkdir "$KEEP"
    PATH=$top/bin:$PATH run_plot "$d" --srf "$name.srf" --notes
    [ "$rc" -eq 0 ] || fail "exit status $rc, stderr: $err"
    [ -z "$err" ] || fail "unexpected stderr: $err"
    expect_figure "$d/$name.png"
  }
  # expect_notes: stdout is exactly the lines on standard input.
  expect_notes() {
    local want
    want=$(cat)
    [ "$out" = "$want" ] || fail "notes differ: $(diff <(printf '%s\n' "$want") <(printf '%s\n' "$out") | tr '\n' '|')"
  }
  # expect_script TEXT...: the figure's gnuplot script holds each TEXT.
  expect_script() {
    local text
    for text in "$@"; do grep -qF -- "$text" "$KEEP/fault.gp" || fail "fault.gp lacks: $text"; done
  }
  # expect_labels: each note and title of $out is a label or title of the
  # figure's script (gnuplot strings in single quotes).
  expect_labels() {
    local line
    while IFS= read -r line; do
      grep -qF -- "'${line//\'/\'\'}'" "$KEEP/fault.gp" || fail "fault.gp does not draw: $line"
    done <<<"$out"
  }

  case="two.srf: two segments, moment, SHYP and DHYP from PLANE"
  draw two two.srf
  # M0 = 2.25e10 Pa x 1e6 m^2 x (7 x 1 + 2 + 6 x 0.5 m) = 2.7e17 N m;
  # Mw = (2/3)(17.43136 - 9.1) = 5.554. The last slip: TINIT 4 s plus two
  # samples of 0.5 s (the last one not zero is the second).
  expect_notes <<'EOF'
two.srf: slip, rupture time and moment rate
SRF 2.0: 14 points on 2 segments. Maximum slip 2 m. Rupture front from 0 to 4 s; slip until 5 s: duration 5 s.
M0 = 2.700e+17 N m, Mw = 5.55 (Mw = (2/3)(log10 M0 − 9.1); μ = VS² × DEN of each point)
Colour: slip (m). Lines: rupture time (TINIT), every 0.5 s. ★: the hypocentre.
Hypocentre: segment 1, -1.5 km along strike, 1.5 km down dip (SHYP, DHYP of the PLANE block).
segment 1: strike 90°, dip 90°, top at 0 km
segment 2: strike 90°, dip 45°, top at 0 km
Moment rate of the fault: Σ μ × area × |slip rate| over the points, each point's samples from its TINIT (SR1, SR2, SR3 as a vector)
moment rate (10¹⁷ N m/s)
EOF
  expect_labels
  expect_script "set label 90 '★' at -1.5, 1.5" "seg1.dat' using 1:2:3 with image" "seg2.dat' using 1:2:3 with image" \
    "set xrange [-2:2]" "set yrange [2:0]" "set xrange [-1.5:1.5]" "set cbrange [0:2]"
  # The plane: row 2, column 2 of segment 1 is point 6 (slip 2 m, TINIT
  # 0.5 s); the first point of segment 2 is at -1 km along strike.
  grep -qx -- "-0.5 1.5 2 0.5" "$KEEP/seg1.dat" || fail "seg1.dat lacks point 6"
  grep -qx -- "-1 0.5 0.5 2.5" "$KEEP/seg2.dat" || fail "seg2.dat lacks point 9"
  # Each point adds mu x 1e6 m^2 x 0.01 x 2 x SLIP1 (cm) at TINIT + 0.5 s:
  # 4.5e16 N m/s for 1 m.
  expect_rate "$KEEP/rate.dat" 0.5:4.5e16 1:1.35e17 1.5:9e16 2:9e16 2.5:4.5e16 3:2.25e16 3.5:4.5e16 4:4.5e16 4.5:2.25e16

  case="old.srf: SRF 1.0, potency; one row of subfaults"
  draw old old.srf
  # Potency = 1e6 m^2 x (1 + 2 + 3 m); the rate of point 2 is 1e7 m^3/s at
  # 0.1 and 0.2 s, of points 1 and 3 together 2e7 at 0.5 and 0.6 s.
  expect_notes <<'EOF'
old.srf: slip, rupture time and moment rate
SRF 1.0: 3 points on 1 segment. Maximum slip 3 m. Rupture front from 0 to 0.4 s; slip until 0.7 s: duration 0.7 s.
Potency 6.000e+06 m³; no M0 or Mw: SRF 1.0 holds no VS or DEN
Colour: slip (m). Lines: rupture time (TINIT), every 0.05 s. ★: the hypocentre.
Hypocentre: segment 1, 0 km along strike, 0.5 km down dip (SHYP, DHYP of the PLANE block).
segment 1: strike 0°, dip 60°, top at 2 km
Potency rate of the fault: Σ area × |slip rate| over the points, each point's samples from its TINIT (SR1, SR2, SR3 as a vector)
potency rate (10⁷ m³/s)
EOF
  expect_labels
  expect_script "set label 90 '★' at 0, 0.5" "seg1.dat' using 1:2:(0.51):(0.51):3 with boxxyerror"
  expect_rate "$KEEP/rate.dat" 0.1:1e7 0.2:1e7 0.5:2e7 0.6:2e7

  case="other.srf: a comment, SHYP -999.9, three slip components added as a vector"
  draw other other.srf
  # |slip| = 50, 30, 100 and 100 cm: M0 = 3.43e10 x 1e6 x 2.8 = 9.604e16;
  # Mw = (2/3)(16.98245 - 9.1) = 5.255. The earliest point is point 4.
  expect_notes <<'EOF'
other.srf: slip, rupture time and moment rate
SRF 2.0: 4 points on 1 segment. Maximum slip 1 m. Rupture front from 0 to 0.5 s; slip until 1.5 s: duration 1.5 s.
M0 = 9.604e+16 N m, Mw = 5.25 (Mw = (2/3)(log10 M0 − 9.1); μ = VS² × DEN of each point)
Colour: slip (m). Lines: rupture time (TINIT), every 0.05 s. ★: the hypocentre.
Hypocentre: segment 1, 0.5 km along strike, 1.5 km down dip: its earliest point (the PLANE block gives SHYP -999.9, DHYP -999.9).
segment 1: strike 0°, dip 90°, top at 1 km
Moment rate of the fault: Σ μ × area × |slip rate| over the points, each point's samples from its TINIT (SR1, SR2, SR3 as a vector)
moment rate (10¹⁷ N m/s)
EOF
  expect_labels
  expect_script "set label 90 '★' at 0.5, 1.5"
  # At 1 s: |(60, 80)| = 100 and |(40, 40, 20)| = 60 cm/s at points 1 and 2,
  # 200 at point 3, each times 3.43e14; at 0.5 s point 4 alone.
  expect_rate "$KEEP/rate.dat" 0.5:6.86e16 1:1.2348e17

  case="points.srf: no PLANE block, a map view; samples between the nodes of the rate"
  draw points points.srf
  # M0 = 2.25e10 x 1e6 x 6 = 1.35e17; Mw = (2/3)(17.13033 - 9.1) = 5.354.
  expect_notes <<'EOF'
points.srf: slip, rupture time and moment rate
SRF 2.0: 6 points. Maximum slip 1 m. Rupture front from 0 to 0.8 s; slip until 1.8 s: duration 1.8 s.
M0 = 1.350e+17 N m, Mw = 5.35 (Mw = (2/3)(log10 M0 − 9.1); μ = VS² × DEN of each point)
Colour: slip (m). Lines: rupture time (TINIT), every 0.1 s. ★: the hypocentre.
Hypocentre: the earliest point, lon -118.0000, lat 34.0000, 3 km deep.
Map view (north up, each point a square of its area): the file has no PLANE block.
Moment rate of the fault: Σ μ × area × |slip rate| over the points, each point's samples from its TINIT (SR1, SR2, SR3 as a vector)
moment rate (10¹⁷ N m/s)
EOF
  expect_labels
  expect_script "set label 90 '★' at -118, 34" "points.dat' using 1:2:"
  # 4.5e16 N m/s from each point at TINIT + 0.5 s, shared between the two
  # nearest nodes, 0.5 s apart: at 0.8 s 40 % to 0.5 s and 60 % to 1 s.
  expect_rate "$KEEP/rate.dat" 0.5:9e16 1:1.44e17 1.5:3.6e16

  case="samples at other intervals than the first point's: shared between nodes, or read between samples"
  # The rate is taken every 0.5 s (the DT of point 1). Point 2 (DT 1 s, 100
  # cm/s at 1 s) is read linearly at 0.5, 1 and 1.5 s: 50, 100, 50. Point 3
  # (DT 0.25 s, 400 cm/s at 0.35 s) adds 400 x 0.25 / 0.5, 30 % at 0 s and
  # 70 % at 0.5 s. Each cm/s is 2.25e14 N m/s.
  cat >"$d/steps.srf" <<'EOF'
2.0
POINTS 3
 0.000000 0.000000 3.0 90 90 1.0e+10 0 0.5 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 200 0
 0.010000 0.000000 3.0 90 90 1.0e+10 0 1.0 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 100 0
 0.020000 0.000000 3.0 90 90 1.0e+10 0.1 0.25 3.0e+05 2.5
 0 100 3 0 0 0 0
 0 400 0
EOF
  draw steps steps.srf
  grep -qxF "SRF 2.0: 3 points. Maximum slip 1 m. Rupture front from 0 to 0.1 s; slip until 2 s: duration 2 s." <<<"$out" ||
    fail "no count line in: $out"
  expect_rate "$KEEP/rate.dat" 0:1.35e16 0.5:8.775e16 1:2.25e16 1.5:1.125e16

  case="a rupture of 3000 s: the rate in at most 4000 values, pairs of nodes averaged"
  # Nodes every 0.5 s from -0.5 s to 3003 s, 6008 of them: pairs from -0.5 s.
  {
    head -n 5 "$d/points.srf" | sed 's/^POINTS 6$/POINTS 2/'
    printf ' 0.01 0.0 3.0 90 90 1.0e+10 3000 0.5 3.0e+05 2.5\n 0 100 3 0 0 0 0\n 0 200 0\n'
  } >"$d/long.srf"
  draw long long.srf
  grep -qxF "SRF 2.0: 2 points. Maximum slip 1 m. Rupture front from 0 to 3000 s; slip until 3001 s: duration 3001 s." <<<"$out" ||
    fail "no count line in: $out"
  expect_rate "$KEEP/rate.dat" 0.75:2.25e16 3000.75:2.25e16

  case="a rupture of 200000 s: the rate grid made coarser, its integral kept"
  sed 's/ 3000 0.5 / 200000 0.5 /' "$d/long.srf" >"$d/huge.srf"
  draw huge huge.srf
  awk '$1 == "integral" { exit !($2 > 4.5e16 * (1 - 1e-12) && $2 < 4.5e16 * (1 + 1e-12)) }' "$KEEP/summary.txt" ||
    fail "the rate adds up to $(grep integral "$KEEP/summary.txt"), not M0 = 4.5e16"

  case="two.srf whose PLANE grids hold 12 subfaults: a map view"
  draw grid12 two.srf '5s/ 3 2 / 2 2 /'
  grep -qxF "Map view (north up, each point a square of its area): the 12 subfaults of its PLANE block are not its 14 points." <<<"$out" ||
    fail "no reason for the map view in: $out"
  expect_labels

  case="two.srf with segment 2 placed 7 km east of its points: a map view"
  # ELON 0.1 instead of 0.036: 0.064 degrees, 7.1 km on the equator.
  draw moved two.srf '5s/ 0.0360 / 0.1000 /'
  grep -qxF "Map view (north up, each point a square of its area): point 9 (line 32) lies 7.1 km from its place on the PLANE grid." <<<"$out" ||
    fail "no reason for the map view in: $out"

  case="two.srf with VS of 0 (unknown): potency"
  draw novs two.srf 's/ 3.0e+05 2.5$/ 0 2.5/'
  grep -qxF "Potency 1.200e+07 m³; no M0 or Mw: VS or DEN is 0 (unknown), first at line 8" <<<"$out" ||
    fail "no potency line in: $out"

  case="two.srf with DEN of 0 at point 3 only: potency for every point"
  draw nodens two.srf '14s/ 2.5$/ 0/'
  grep -qxF "Potency 1.200e+07 m³; no M0 or Mw: VS or DEN is 0 (unknown), first at line 14" <<<"$out" ||
    fail "no potency line in: $out"
  grep -qxF "potency rate (10⁶ m³/s)" <<<"$out" || fail "no potency axis in: $out"
  # The rate of two.srf divided by mu.
  expect_rate "$KEEP/rate.dat" 0.5:2e6 1:6e6 1.5:4e6 2:4e6 2.5:2e6 3:1e6 3.5:2e6 4:2e6 4.5:1e6
  ;;

srf_refused)
  # fresh_srf NAME: a directory holding f.srf (a copy of two.srf) and an
  # f.png of an earlier run that a failure must leave alone. Sets dir.
  mkdir "$top/fixtures"
  srf_fixtures "$top/fixtures"
  fresh_srf() {
    dir=$top/$1
    mkdir "$dir"
    cp "$top/fixtures/two.srf" "$dir/f.srf"
    printf 'figure of an earlier run' >"$dir/f.png"
  }
  # expect_refused STATUS LINE: the exit status, exactly LINE on stderr,
  # nothing on stdout, and $dir as it was: f.srf and the old f.png only.
  expect_refused() {
    [ "$rc" -eq "$1" ] || fail "exit status $rc, not $1"
    [ "$err" = "$2" ] || fail "stderr is \"$err\", not \"$2\""
    [ -z "$out" ] || fail "unexpected stdout: $out"
    expect_listing "$dir" "f.png f.srf"
    [ "$(cat "$dir/f.png")" = "figure of an earlier run" ] || fail "old f.png replaced"
  }

  # change made to f.srf with a shell command in the directory | message.
  # Lines of two.srf: 1 the version, 2 PLANE, 3 to 6 the segments, 7 POINTS,
  # then three a point: point P starts on line 8 + 3 (P - 1).
  while IFS='|' read -r change message; do
    case="$message"
    fresh_srf "case$((++n))"
    (cd "$dir" && eval "$change") || fail "could not make the change: $change"
    run_plot "$dir" --srf f.srf
    expect_refused 2 "sliptf-plot: f.srf: $message"
  done <<'EOF'
: >f.srf|empty file: not an SRF
printf 'lon,lat,depth_km\n' >f.srf|line 1: not an SRF: the first line is not its version, 1.0 or 2.0
sed -i 1s/2.0/3.0/ f.srf|line 1: not an SRF: the first line is not its version, 1.0 or 2.0
head -n 4 f.srf >x && mv x f.srf|line 4: the file ends inside its PLANE block
head -n 6 f.srf >x && mv x f.srf|line 6: the file ends before its POINTS block
head -n 31 f.srf >x && mv x f.srf|line 31: the file ends after 8 of its 14 points
head -n 32 f.srf >x && mv x f.srf|line 32: the file ends inside point 9 (its second line is missing)
head -n 33 f.srf >x && mv x f.srf|line 33: the file ends inside point 9 (3 of its samples missing)
sed -i '10s/200/2x0/' f.srf|line 10: point 1: not a number: "2x0"
sed -i '10s/200/2.0.0/' f.srf|line 10: point 1: not a number: "2.0.0"
sed -i '10s/200/nan/' f.srf|line 10: point 1: not a number: "nan"
sed -i '49s/100/1e999/' f.srf|line 49: point 14: a number out of range: "1e999"
sed -i '49s/ 0 100 0/ 1e308 1e308 1e308/' f.srf|line 49: point 14: a slip rate too large to add up
sed -i '48s/ 50 / 1e400 /' f.srf|line 48: the second line of point 14, value 2: a number out of range: "1e400"
sed -i '47s/ 1.0e+10 / 1.0e+300 /' f.srf|the moment of its points is too large to add up
sed -i '8s/ 0.5 0.5 3/ abc 0.5 3/' f.srf|line 8: the first line of point 1 (SRF 2.0), value 7: not a number: "abc"
sed -i '8s/ 3.0e+05 2.5$//' f.srf|line 8: 8 values where the first line of point 1 (SRF 2.0) has 10
sed -i '9s/ 3 0 0 0 0$/ 2.5 0 0 0 0/' f.srf|line 9: NT1 of point 1 is 2.5, not a whole number
sed -i '9s/ 3 0 0 0 0$/ 2 0 0 0 0/' f.srf|line 10: 3 values where point 1 has 2 samples left
sed -i '8s/ 0.5 0.5 3/ 0.5 -0.5 3/' f.srf|line 8: point 1: DT is negative
sed -i 's/^POINTS 14/POINTS 13/' f.srf|line 47: more than the 13 points of POINTS
printf 'POINTS 1\n' >>f.srf|line 50: a second POINTS block
sed -i '3s/ 4 2 / 0 2 /' f.srf|line 3: segment 1 has no subfaults (NSTK x NDIP = 0 x 2)
sed -i '2s/PLANE 2/PLANE two/' f.srf|line 2: PLANE is not followed by the number of segments
sed -i '2s/PLANE 2/PLANES 2/' f.srf|line 2: "PLANES" where PLANE or POINTS is expected
EOF

  # arguments | status | message
  while IFS='|' read -r args status message; do
    case="arguments: $args"
    fresh_srf "case$((++n))"
    # shellcheck disable=SC2086
    run_plot "$dir" $args
    expect_refused "$status" "$message"
  done <<'EOF'
--srf|2|sliptf-plot: --srf: needs a file name
--srf --notes|2|sliptf-plot: --srf: needs a file name
--srf f.srf --srf f.srf|2|sliptf-plot: --srf: given twice
--srf f.srf --colour|2|sliptf-plot: --colour: unknown option
--srf f.srf .|2|sliptf-plot: .: a directory of a run cannot be drawn with --srf
--notes|2|sliptf-plot: --output and --notes go with --srf FAULT.srf
--srf none.srf|2|sliptf-plot: none.srf: no such file
--srf f.srf --output nowhere/f.png|2|sliptf-plot: --output: nowhere: no such directory
--srf f.srf --output f.srf|2|sliptf-plot: --output: f.srf is the SRF itself
EOF

  case="--version and --help with --srf"
  fresh_srf version
  run_plot "$dir" --srf f.srf --version
  if [ "$rc" -ne 0 ] || [ "$out" != "sliptf-plot $version" ] || [ -n "$err" ]; then fail "--version: $rc, $out, $err"; fi
  run_plot "$dir" --help
  if [ "$rc" -ne 0 ] || [ -n "$err" ]; then fail "--help: $rc, $err"; fi
  grep -qF "sliptf-plot --srf FAULT.srf [--output FIGURE.png] [--notes]" <<<"$out" || fail "--help lacks the SRF usage"
  expect_listing "$dir" "f.png f.srf"

  case="the figure's name is a directory"
  fresh_srf isdir
  mkdir "$dir/g.png"
  run_plot "$dir" --srf f.srf --output g.png
  [ "$rc" -eq 1 ] || fail "exit status $rc, not 1"
  [ "$err" = "sliptf-plot: g.png: exists and is not a regular file" ] || fail "stderr is \"$err\""
  rmdir "$dir/g.png"
  expect_listing "$dir" "f.png f.srf"

  # A gnuplot that fails on one script (after writing half an image when it
  # is the figure), or succeeds without writing anything.
  real=$(command -v gnuplot) || {
    echo "gnuplot not found"
    exit 1
  }
  mkdir "$top/bin"
  cat >"$top/bin/gnuplot" <<EOF
#!/usr/bin/env bash
case \$1 in
  *\$FAIL_ON)
    [ "\$FAIL_ON" = fault.gp ] && head -c 100 /dev/urandom >"\$(dirname "\$1")/fault.png"
    printf '\n"%s" line 9: simulated failure\n\n' "\$1" >&2
    exit 1 ;;
esac
[ -n "\${SILENT_GNUPLOT:-}" ] && exit 0
exec "$real" "\$@"
EOF
  chmod +x "$top/bin/gnuplot"
  for script in contours.gp fault.gp; do
    case="gnuplot fails on $script"
    fresh_srf "fails-$script"
    FAIL_ON=$script PATH=$top/bin:$PATH run_plot "$dir" --srf f.srf
    expect_refused 1 "sliptf-plot: f.png: gnuplot failed: simulated failure"
  done
  case="gnuplot writes no image"
  fresh_srf silent
  FAIL_ON=none SILENT_GNUPLOT=1 PATH=$top/bin:$PATH run_plot "$dir" --srf f.srf
  expect_refused 1 "sliptf-plot: f.png: gnuplot wrote no image"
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
