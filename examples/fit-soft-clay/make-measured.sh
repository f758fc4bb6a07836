#!/bin/sh
# Makes the "measured" curves of examples/fit-soft-clay.toml: runs its tests
# with the recipe's own parameters (the known answer of the fit), keeps
# every other step, and adds Gaussian noise of 1 % of each curve's range
# (Park–Miller generator with a fixed seed, Box–Muller transform, so the
# same files come out on every machine with a POSIX awk).
#   examples/fit-soft-clay/make-measured.sh [path/to/tervalin-lab]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lab=${1:-"$here/../../build/release/bin/tervalin-lab"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The recipe's [fit] table names these files; run needs them to exist.
for f in oedometer-loading oedometer-unloading ciu; do
  [ -f "$here/$f.csv" ] || echo "x" > "$here/$f.csv"
done
"$lab" run "$here/../fit-soft-clay.toml" --no-plots --no-progress -o "$tmp" > /dev/null

# noisy TABLE SEED STAGE XCOL XSCALE "YCOL..." : "x,y1,y2,..." of the rows of
# stage STAGE and the row the stage starts from, every other one.
noisy() {
  awk -F, -v seed="$2" -v stage="$3" -v xcol="$4" -v xscale="$5" -v ycols="$6" '
    function uniform() { s = (s * 16807) % 2147483647; return s / 2147483647 }
    function gauss(  u, v) { u = uniform(); v = uniform(); return sqrt(-2 * log(u)) * cos(6.283185307179586 * v) }
    function col(name,  i, h) { for (i = 1; i <= NF; i++) { h = $i; sub(/ \[.*/, "", h); if (h == name) return i } }
    NR == 1 { s = seed; xi = col(xcol); si = col("stage"); ny = split(ycols, yn, " ")
              for (k = 1; k <= ny; k++) yi[k] = col(yn[k]); next }
    { st = $si
      # The row before the first of the stage is where the stage starts.
      if (st == stage && started == 0 && NR > 2) add(px, py)
      if (st == stage) { started = 1; for (k = 1; k <= ny; k++) cy[k] = $(yi[k]); add($xi * xscale, cy) }
      px = $xi * xscale; for (k = 1; k <= ny; k++) py[k] = $(yi[k]) }
    function add(xv, yv,  k) { n++; x[n] = xv
      for (k = 1; k <= ny; k++) { y[n, k] = yv[k]; if (n == 1 || yv[k] < lo[k]) lo[k] = yv[k]; if (n == 1 || yv[k] > hi[k]) hi[k] = yv[k] } }
    END { for (i = 1; i <= n; i += 2) { line = sprintf("%.6g", x[i])
            for (k = 1; k <= ny; k++) line = line sprintf(",%.6g", y[i, k] + 0.01 * (hi[k] - lo[k]) * gauss())
            print line } }' "$1"
}
{ echo "sigma_v [kPa],e [-]"; noisy "$tmp/oedometer.csv" 11 1 sigma_yy 1 "e"; } > "$here/oedometer-loading.csv"
{ echo "sigma_v [kPa],e [-]"; noisy "$tmp/oedometer.csv" 12 2 sigma_yy 1 "e"; } > "$here/oedometer-unloading.csv"
{ echo "axial strain [%],q [kPa],du [kPa]"; noisy "$tmp/ciu.csv" 13 1 eps_yy 100 "q_signed du"; } > "$here/ciu.csv"
