# Where the DLL's logs go under Windows, checked under Wine in a prefix of
# this test's own (the drive mapping is prefix-wide):
#   log-drive.sh ELEMENT_PATH_EXE WORK_DIR
# 1. F: mapped to an empty folder: the library creates F:\PlaxisUdsmOutput\
#    and writes errdbg.cwy ("ERROR DBG" first) and usrdbg.cwy (the report
#    of stress point 1, 1, starting with "initialization").
# 2. No drive F:: the library goes on without its logs; the results are the
#    same as in case 1.
# 3. F:\PlaxisUdsmOutput is a file, so the folder cannot be made: the same.
set -eu
program="$1"
work="$2"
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

run_case() {  # run_case NAME: runs the program, output in $work/NAME.txt
  if (cd "$work/run" && "$here/wine-run" "$program" > "$work/$1.txt" 2> "$work/$1.err"); then
    echo "$1: exit code 0, $(wc -l < "$work/$1.txt") lines"
  else
    fail "$1: exit code $?"; cat "$work/$1.err"
  fi
}

ln -sfn "$work/drive-f" "$WINEPREFIX/dosdevices/f:"
run_case drive_present
logs="$work/drive-f/PlaxisUdsmOutput"
if [ -d "$logs" ]; then
  first_err="$(head -n 1 "$logs/errdbg.cwy" 2>/dev/null || true)"
  first_usr="$(head -n 1 "$logs/usrdbg.cwy" 2>/dev/null || true)"
  echo "errdbg.cwy: $(wc -l < "$logs/errdbg.cwy" 2>/dev/null || echo 0) lines, first '$first_err'"
  echo "usrdbg.cwy: $(wc -l < "$logs/usrdbg.cwy" 2>/dev/null || echo 0) lines, first '$first_usr'"
  [ "$(printf '%s' "$first_err" | sed 's/^ //; s/\r$//')" = "ERROR DBG" ] || fail "errdbg.cwy does not start with ERROR DBG"
  [ "$(printf '%s' "$first_usr" | sed 's/^ //; s/\r$//')" = "initialization" ] || fail "usrdbg.cwy does not start with initialization"
else
  fail "F:\\PlaxisUdsmOutput was not created"
fi
[ -e "$work/run/PlaxisUdsmOutput" ] && fail "logs written below the working folder instead of F:"

rm -f "$WINEPREFIX/dosdevices/f:" "$WINEPREFIX/dosdevices/f::"
run_case drive_absent
mkdir -p "$work/file-f"
: > "$work/file-f/PlaxisUdsmOutput"
ln -sfn "$work/file-f" "$WINEPREFIX/dosdevices/f:"
run_case folder_is_a_file

for c in drive_absent folder_is_a_file; do
  if [ -f "$work/$c.txt" ] && cmp -s "$work/drive_present.txt" "$work/$c.txt"; then
    echo "$c: results identical to drive_present"
  else
    fail "$c: results differ from drive_present"
  fi
done
[ -s "$work/drive_present.txt" ] || fail "drive_present printed no results"
exit $failed
