# Where the DLL's logs go under Windows, checked under Wine in a prefix of
# this test's own (the drive mapping is prefix-wide, and the other tests
# share the main prefix's F:):
#   log-drive.sh ELEMENT_PATH_EXE WORK_DIR [LAB_EXE RECIPE]
# With F: mapped to an empty folder, the library creates F:\PlaxisUdsmOutput\
# and writes errdbg.cwy (opened with "ERROR DBG", appended to by every
# process) and usrdbg.cwy (restarted by the report point, so it starts with
# "initialization"); a stopping input error leaves its message as the last
# line of usrdbg.cwy and ends the process with status 1. With no drive F:,
# or with F:\PlaxisUdsmOutput taken by a file, the library goes on without
# its logs: the same results, the same stop. Given the laboratory and a
# recipe, also: with no drive F: the laboratory says there are no library
# logs (not where they are) and, once, why its substeps column is nan.
set -eu
program="$1"
work="$2"
lab="${3:-}"
recipe="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work/prefix" "$work/drive-f" "$work/run"
WINEPREFIX="$work/prefix"
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG

stop_server() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_server EXIT
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot --init </dev/null >/dev/null 2>&1

failed=0
fail() { echo "FAILED: $*"; failed=1; }

# run NAME [ARGS]: runs the program, output in $work/NAME.txt, status in $status
run() {
  name="$1"
  shift
  status=0
  (cd "$work/run" && "$here/wine-run" "$program" "$@" > "$work/$name.txt" 2> "$work/$name.err") ||
    status=$?
  echo "$name: exit status $status, $(wc -l < "$work/$name.txt") lines of results"
}
# lines FILE: the file's lines without their line ends (CR LF on Windows)
lines() { tr -d '\r' < "$1"; }
count() { lines "$1" | grep -c -x -F -- "$2" || true; }

run_paths() {  # run_paths NAME: the element paths, which must end with status 0
  run "$1"
  [ "$status" -eq 0 ] || { fail "$1: exit status $status"; cat "$work/$1.err"; }
}

stop_message="ERROR: using POP and OCR together is not possible"
expect_stop() {  # expect_stop NAME
  run "$1" --stop
  [ "$status" -eq 1 ] || fail "$1: exit status $status, expected 1"
  grep -q -F -- "$stop_message" "$work/$1.err" || fail "$1: no stop message on standard error"
}

# 1. F: present, its log folder missing.
ln -sfn "$work/drive-f" "$WINEPREFIX/dosdevices/f:"
logs="$work/drive-f/PlaxisUdsmOutput"
run_paths drive_present
if [ -f "$logs/errdbg.cwy" ] && [ -f "$logs/usrdbg.cwy" ]; then
  echo "errdbg.cwy: $(lines "$logs/errdbg.cwy" | wc -l) lines; usrdbg.cwy: $(lines "$logs/usrdbg.cwy" | wc -l) lines"
  [ "$(lines "$logs/errdbg.cwy" | sed -n 1p)" = " ERROR DBG" ] || fail "errdbg.cwy does not start with ERROR DBG"
  [ "$(lines "$logs/usrdbg.cwy" | sed -n 1p)" = " initialization" ] || fail "usrdbg.cwy does not start with initialization"
else
  fail "F:\\PlaxisUdsmOutput\\ does not hold both logs"
fi
[ -e "$work/run/PlaxisUdsmOutput" ] && fail "logs written below the working folder instead of F:"

# 2. A second process appends to the error log and restarts the user log.
run_paths second_process
[ "$(count "$logs/errdbg.cwy" " ERROR DBG")" = 2 ] || fail "errdbg.cwy was not appended to by the second process"
[ "$(count "$logs/usrdbg.cwy" " initialization")" = 1 ] || fail "usrdbg.cwy was not restarted by the second process"
cmp -s "$work/drive_present.txt" "$work/second_process.txt" || fail "second_process: results differ"

# 3. A stopping input error: its message is the user log's last line.
expect_stop stop_with_logs
[ "$(lines "$logs/usrdbg.cwy" | tail -n 1)" = " $stop_message" ] ||
  fail "usrdbg.cwy does not end with the stop message"

# 4. No drive F:.
rm -f "$WINEPREFIX/dosdevices/f:"
run_paths drive_absent
expect_stop stop_drive_absent
if [ -n "$lab" ]; then
  win_recipe="$(winepath -w "$recipe")"
  status=0
  (cd "$work/run" && "$here/wine-run" "$lab" run "$win_recipe" --test isotropic --no-plots \
    --no-progress -o lab-out > "$work/lab_drive_absent.txt" 2> "$work/lab_drive_absent.err") ||
    status=$?
  echo "lab_drive_absent: exit status $status"
  [ "$status" -eq 0 ] || { fail "lab_drive_absent: exit status $status"; cat "$work/lab_drive_absent.err"; }
  notes="$(tr -d '\r' < "$work/lab_drive_absent.txt")"
  printf "%s\n" "$notes" | grep -q -x -F "no library logs: there is no drive F: (the library writes its logs to F:\\PlaxisUdsmOutput and goes on without them)" ||
    fail "lab_drive_absent: no word that there are no library logs"
  printf "%s\n" "$notes" | grep -q -F "library logs in" && fail "lab_drive_absent: points at a log folder that is not there"
  [ "$(printf "%s\n" "$notes" | grep -c -F "the substeps column is nan in every row")" = 1 ] ||
    fail "lab_drive_absent: the nan substeps column is not explained once"
  tr -d '\r' < "$work/run/lab-out/isotropic.csv" | awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /^substeps/) c = i }
    NR > 2 && $c != "nan" { bad = 1 } END { exit bad || !c }' ||
    fail "lab_drive_absent: a substeps value without a log to count it in"
fi

# 5. F:\PlaxisUdsmOutput is a file: the folder cannot be made.
mkdir -p "$work/file-f"
: > "$work/file-f/PlaxisUdsmOutput"
ln -sfn "$work/file-f" "$WINEPREFIX/dosdevices/f:"
run_paths folder_is_a_file
[ -s "$work/file-f/PlaxisUdsmOutput" ] && fail "folder_is_a_file: the file in the folder's place was written"

for c in drive_absent folder_is_a_file; do
  if cmp -s "$work/drive_present.txt" "$work/$c.txt"; then
    echo "$c: results identical to drive_present"
  else
    fail "$c: results differ from drive_present"
  fi
done
[ -s "$work/drive_present.txt" ] || fail "drive_present printed no results"
exit $failed
