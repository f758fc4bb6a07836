# Which gnuplot the laboratory draws its figures with, on Linux:
#   gnuplot-choice.sh TERVALIN_LAB RECIPE WORK_DIR
# - none on the PATH: a message, the tables and the figure scripts written,
#   no figure, exit code 3; the same for plot;
# - one named by --gnuplot, in a folder with a space: that one draws;
# - a --gnuplot that names no program: a message, exit code 3.
set -eu
lab="$1"
recipe="$2"
work="$3"
. "$(cd "$(dirname "$0")" && pwd)/../../expect-exit.sh"
rm -rf "$work"
mkdir -p "$work/gnu plot"
cd "$work"

expect_exit 3 none.txt env PATH=/nonexistent "$lab" run "$recipe" --test isotropic \
  -o "$work/no gnuplot" --no-progress
grep -q "no gnuplot found on the PATH: the figures are not drawn" none.txt || { cat none.txt; fail "no message"; }
[ -s "no gnuplot/isotropic.csv" ] && [ -s "no gnuplot/isotropic.gp" ] || fail "table or script missing"
[ ! -e "no gnuplot/isotropic.png" ] || fail "a figure without gnuplot"
echo "no gnuplot on the PATH: exit code 3, the table and the script written, the message given"

expect_exit 3 plot-none.txt env PATH=/nonexistent "$lab" plot "no gnuplot/isotropic.csv"
grep -q "no gnuplot found on the PATH" plot-none.txt || { cat plot-none.txt; fail "plot gave no message"; }
echo "plot without gnuplot: exit code 3, the message given"

real="$(command -v gnuplot)" || fail "the test needs gnuplot on the PATH"
printf '#!/bin/sh\necho "$@" > "${0%%/*}/called"\nexec "%s" "$@"\n' "$real" > "gnu plot/my gnuplot"
chmod +x "gnu plot/my gnuplot"
expect_exit 0 named.txt env PATH=/nonexistent "$lab" plot "no gnuplot/isotropic.csv" \
  --gnuplot "gnu plot/my gnuplot"
[ -s "no gnuplot/isotropic.png" ] && [ -s "no gnuplot/isotropic.svg" ] || { cat named.txt; fail "--gnuplot drew no figure"; }
grep -q "no gnuplot/isotropic.gp" "gnu plot/called" || fail "the named gnuplot was not the one run"
echo "--gnuplot in a folder with a space: the figure drawn by it"

expect_exit 3 missing.txt "$lab" --gnuplot "no such/gnuplot" plot "no gnuplot/isotropic.csv"
grep -q "the gnuplot named by --gnuplot, .*no such/gnuplot, is not a program" missing.txt ||
  { cat missing.txt; fail "no message on a --gnuplot that names no program"; }
echo "a --gnuplot naming no program: exit code 3, the message given"
