# The laboratory's Windows build under Wine, against its Linux build:
#   lab-under-wine.sh NATIVE_LAB WINDOWS_LAB GNUPLOT_STANDIN RECIPE WORK_DIR TOLERANCE
# - the recipe run by both; every table of the Windows run agrees with the
#   Linux one (compare-lab-tables.awk; TOLERANCE is a fraction of each
#   column's largest magnitude);
# - the Windows run is given its recipe and an output folder with spaces as
#   Windows paths with backslashes;
# - without a gnuplot on the PATH it says so, writes the tables and the
#   figure scripts, and ends with exit code 3;
# - a gnuplot named by --gnuplot, and one found on the PATH, draws the
#   figures (a stand-in that writes the files its script names, in a folder
#   with a space); a gnuplot that fails is reported with its message.
# The Wine runs use the prefix that ctest's environment names (WINEPREFIX).
set -eu
native="$1"
windows="$2"
standin="$3"
recipe="$4"
work="$5"
tol="$6"
here="$(cd "$(dirname "$0")" && pwd)"
. "$(cd "$(dirname "$0")" && pwd)/../expect-exit.sh"
rm -rf "$work"
mkdir -p "$work/linux" "$work/lab out" "$work/gnu plot"
"$native" run "$recipe" -o "$work/linux" --no-plots --no-progress > "$work/linux.txt"

cd "$work"
win_recipe="$(winepath -w "$recipe")"
expect_exit 3 windows.txt "$here/wine-run" "$windows" run "$win_recipe" \
  -o 'lab out\soft clay' --no-progress
grep -q "no gnuplot found on the PATH" windows.txt || { cat windows.txt; fail "no message on the missing gnuplot"; }
out="lab out/soft clay"
tables=0
for table in linux/*.csv; do
  name="$(basename "$table")"
  [ -f "$out/$name" ] || fail "the Windows run wrote no $out/$name"
  printf '%s: ' "$name"
  awk -F, -v tol="$tol" -f "$here/compare-lab-tables.awk" "$table" "$out/$name" || fail "$name disagrees"
  tables=$((tables + 1))
done
[ "$tables" -gt 0 ] || fail "the Linux run wrote no table"
ls "$out"/*.gp > /dev/null 2>&1 || fail "no figure script written without gnuplot"
! ls "$out"/*.png > /dev/null 2>&1 || fail "a figure without gnuplot"
echo "without gnuplot: exit code 3, $tables tables and the figure scripts written, the message given"

# The comparison itself rejects a value changed by ten times the tolerance.
first="$(ls linux/*.csv | head -n 1)"
awk -F, -v f="$tol" 'NR == 3 { $10 = sprintf("%.17g", $10 * (1 + 10 * f) + 10 * f) } { print }' OFS=, \
  "$first" > perturbed.csv
if awk -F, -v tol="$tol" -f "$here/compare-lab-tables.awk" "$first" perturbed.csv > perturbed.out; then
  fail "the comparison accepted a value changed by ten times the tolerance"
fi
echo "a value changed by ten times the tolerance is rejected: $(head -n 1 perturbed.out)"

# gnuplot named by --gnuplot, in a folder with a space, given after the
# command's arguments with backslashes.
cp "$standin" "gnu plot/gnuplot.exe"
expect_exit 0 plot.txt "$here/wine-run" "$windows" plot 'lab out\soft clay\oedometer.csv' \
  --gnuplot 'gnu plot\gnuplot.exe'
[ -s "$out/oedometer.png" ] && [ -s "$out/oedometer.svg" ] || { cat plot.txt; fail "--gnuplot drew no figure"; }
printf -- "--gnuplot: %s\n" "$(cat plot.txt)"

# gnuplot found on the PATH (Wine adds WINEPATH to it).
WINEPATH="$(winepath -w "$work/gnu plot")"
export WINEPATH
expect_exit 0 path.txt "$here/wine-run" "$windows" \
  run "$win_recipe" --test isotropic -o 'lab out\on path' --no-progress
unset WINEPATH
[ -s "lab out/on path/isotropic.png" ] || { cat path.txt; fail "gnuplot on the PATH drew no figure"; }
echo "gnuplot on the PATH: lab out/on path/isotropic.png drawn"

# A gnuplot that fails: its message, exit code 3.
expect_exit 3 failing.txt "$here/wine-run" "$windows" --gnuplot 'gnu plot\gnuplot.exe' plot \
  'lab out\soft clay\oedometer.csv' -o 'lab out\stand-in-fail'
grep -q "gnuplot failed on .*stand-in-fail.gp (exit code 1)" failing.txt &&
  grep -q "gnuplot stand-in: told to fail" failing.txt || { cat failing.txt; fail "no report of the failed gnuplot"; }
echo "a failing gnuplot: exit code 3 with its message"

# A --gnuplot that names no program.
expect_exit 3 missing.txt "$here/wine-run" "$windows" plot 'lab out\soft clay\oedometer.csv' \
  --gnuplot 'no such\gnuplot.exe' -o 'lab out\missing'
grep -q "the gnuplot named by --gnuplot, .*no such.gnuplot.exe, is not a program" missing.txt ||
  { cat missing.txt; fail "no message on a --gnuplot that names no program"; }
[ -f "lab out/missing.gp" ] || fail "no figure script without gnuplot"
echo "a --gnuplot naming no program: exit code 3, the script written, the message given"
