# Ctrl-C during a run, as a terminal sends it (SIGINT to the process group):
#   interrupt.sh TERVALIN_LAB RECIPE WORK_DIR
# - the first one abandons the test under way, writes the completed test's
#   table, the summary, derived quantities and manifest, marks the abandoned
#   test as interrupted and the one after it as not run, exits with 130;
# - SIGINT to the tool alone does the same (it passes it on to its batch);
# - a second Ctrl-C ends the tool at once, and its batch process with it.
set -eu
lab="$1"
recipe="$2"
work="$3"
. "$(cd "$(dirname "$0")" && pwd)/../../expect-exit.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
set -m  # background jobs in process groups of their own, as a terminal's

# Starts a run in the background (options after the name) and waits until
# its long test is under way.
start() {
  name="$1"
  shift
  "$lab" run "$recipe" -o "$work/$name" "$@" > "$name.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q "long: begins stage 1" "$name.log" 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$name.log"
  fail "the long test never began"
}
finish() {
  set +e
  wait "$pid"
  rc=$?
  set -e
}

check_kept() {
  out="$work/$1"
  [ "$rc" -eq 130 ] || { cat "$1.log"; fail "$1: exit code $rc, not 130"; }
  grep -q "^short .*completed" "$out/summary.txt" || fail "$1: the short test not completed"
  grep -q "^long .*interrupted (Ctrl-C) at step [0-9]* in stage 'shearing'" "$out/summary.txt" ||
    { cat "$out/summary.txt"; fail "$1: the long test not marked interrupted"; }
  grep -q "^after .*not run: interrupted (Ctrl-C)" "$out/summary.txt" ||
    fail "$1: the test after it not marked not run"
  [ "$(wc -l < "$out/short.csv")" -eq 12 ] || fail "$1: the short test's table is not whole"
  grep -q "^short,isotropic,drained,yes" "$out/derived.csv" || fail "$1: derived.csv"
  grep -q "^long,triaxial,undrained,interrupted" "$out/derived.csv" ||
    fail "$1: derived.csv does not mark the long test"
  grep -q 'status = "interrupted (Ctrl-C)' "$out/manifest.toml" || fail "$1: manifest"
  grep -q "interrupted: test 'long' was abandoned" "$1.log" || fail "$1: does not say which"
  echo "$1: exit code 130, the completed test written, the interrupted one marked"
}

start group --no-plots
kill -INT -- "-$pid"
finish
check_kept group

start tool --no-plots
kill -INT "$pid"
finish
check_kept tool

# The second Ctrl-C comes while the tool writes what was done (the long
# test's figure, of some 10^4 rows, takes gnuplot a while), to the tool
# alone: it ends there, before the summary.
start twice
sleep 4
kill -INT -- "-$pid"
for _ in $(seq 1000); do
  grep -q "interrupted: test 'long' was abandoned" twice.log && break
  sleep 0.01
done
kill -INT "$pid"
finish
[ "$rc" -eq 130 ] || fail "twice: exit code $rc, not 130 (SIGINT)"
[ ! -e "$work/twice/summary.txt" ] || fail "twice: the tool went on writing after a second Ctrl-C"
sleep 1
# Zombies (a gnuplot whose parent is gone, not yet reaped) do not count.
left="$(ps -eo pgid=,stat=,args= | awk -v g="$pid" '$1 == g && $2 !~ /^Z/')"
[ -z "$left" ] || fail "twice: a process of the tool outlived it: $left"
echo "twice: the tool ended at once, and no process of its group outlived it"
