# Sourced by the shell tests that run a program and check its exit code:
#   fail MESSAGE...              print the failure and end the test
#   expect_exit CODE LOG CMD...  run CMD, its output to LOG; fail unless it
#                                ends with exit code CODE (LOG shown then)
fail() {
  printf "FAILED: %s\n" "$*"
  exit 1
}
expect_exit() {
  want="$1" log="$2"
  shift 2
  set +e
  "$@" > "$log" 2>&1
  got=$?
  set -e
  [ "$got" -eq "$want" ] || { cat "$log"; fail "exit code $got, not $want: $*"; }
}
