# Compares two CSV tables of the laboratory, written by its Linux and its
# Windows build from the same recipe:
#   awk -v tol=T -f compare-lab-tables.awk LINUX.csv WINDOWS.csv
# The headers and the number of rows must be the same. A value agrees when
# it is the same text, or when both are numbers and they differ by at most
# tol times the largest magnitude of its family in the Linux table: the
# columns whose name has the same stem before "_" and the same unit
# (sigma_xx … sigma_zx, eps_xx … eps_zx), so that a component the test
# holds at zero, whose values are the solver's rounding noise of 1e-20, is
# measured against the stresses or strains of the test, not against its
# own noise. The
# step solver's own counts and residual (iterations, fd_tangents,
# broyden_updates, damped_steps, residual)
# are not compared: they record the path the solver took to a stress
# within its tolerance, which a last-bit difference of a task-2 result can
# change. Prints the largest difference found as a fraction of its family's
# scale, with where it is; exits 1 on a disagreement.
# Splits one CSV line into f[1..n], returns n: a field in double quotes may
# hold commas and doubled quotes (the derived quantities' reasons do).
function csv(line, f,    n, i, c, q, cur) {
  n = 0; cur = ""; q = 0
  for (i = 1; i <= length(line); ++i) {
    c = substr(line, i, 1)
    if (q) {
      if (c == "\"" && substr(line, i + 1, 1) == "\"") { cur = cur c; ++i }
      else if (c == "\"") q = 0
      else cur = cur c
    } else if (c == "\"") q = 1
    else if (c == ",") { f[++n] = cur; cur = "" }
    else cur = cur c
  }
  f[++n] = cur
  return n
}
function num(s) { return s ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ }
function abs(x) { return x < 0 ? -x : x }
# The Windows tables end their lines with CR LF.
{ sub(/\r$/, ""); nf = csv($0, fld) }
FNR == 1 {
  if (NR == 1) {
    header = $0; ncol = nf
    for (i = 1; i <= nf; ++i) {
      name[i] = fld[i]
      stem = name[i]; sub(/_.*/, "", stem); sub(/ .*/, "", stem)
      unit = name[i]; if (!sub(/.*\[/, "[", unit)) unit = ""
      family[i] = stem unit
    }
    next
  }
  if ($0 != header) { print FILENAME ": the header differs"; bad = 1; exit 1 }
  for (i = 1; i <= ncol; ++i) if (scale[i] > famscale[family[i]]) famscale[family[i]] = scale[i]
  next
}
NR == FNR {
  rows = FNR
  for (i = 1; i <= nf; ++i) {
    ref[FNR, i] = fld[i]
    if (num(fld[i]) && abs(fld[i] + 0) > scale[i]) scale[i] = abs(fld[i] + 0)
  }
  next
}
{
  wrows = FNR
  if (nf != ncol) { print FILENAME ":" FNR ": " nf " fields, not " ncol; bad = 1; exit 1 }
  for (i = 1; i <= nf; ++i) {
    if (name[i] ~ /^(iterations|fd_tangents|broyden_updates|damped_steps|residual) /) continue
    a = ref[FNR, i]
    v = fld[i]
    if (a == v) { ++same; continue }
    ++differ
    if (!num(a) || !num(v)) {
      print FILENAME ":" FNR ": " name[i] " is " v ", not " a; bad = 1; continue
    }
    d = abs(a - v)
    r = famscale[family[i]] > 0 ? d / famscale[family[i]] : 1e300
    if (r > worst) { worst = r; where = name[i] " in row " FNR " (" a " against " v ")" }
    if (r > tol) { print FILENAME ":" FNR ": " name[i] " is " v ", not " a; bad = 1 }
  }
}
END {
  if (bad && rows == 0) exit 1
  if (wrows != rows) { print "rows: " wrows " against " rows " in the Linux table"; bad = 1 }
  printf "%d values the same text, %d not; largest difference %.3g of its family's scale", same, differ, worst
  if (worst > 0) printf " (%s)", where
  printf "\n"
  exit bad ? 1 : 0
}
