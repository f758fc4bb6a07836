# Ends a process with 8 threads inside the DLL, again and again, under Wine:
#   exit-under-wine.sh EXIT_WITH_THREADS_EXE DLL [RUNS]
# Every run must end by itself with exit status 0 within 60 s; a run that
# does not is a hang. RUNS (default 20, or TERVALIN_WINE_EXIT_RUNS) runs are
# made, each ending after 20 to 200 ms of calls. scripts/test runs 20; for
# the full check run it by hand with 200:
#   TERVALIN_WINE_EXIT_RUNS=200 ctest --preset mingw -R windows.exit_with_threads
set -u
program="$1"
dll="$2"
runs="${3:-${TERVALIN_WINE_EXIT_RUNS:-20}}"
here="$(cd "$(dirname "$0")" && pwd)"
hangs=0
failures=0
k=0
while [ "$k" -lt "$runs" ]; do
  ms=$((20 + (k * 37) % 181))
  status=0
  timeout -k 5 60 "$here/wine-run" "$program" "$dll" "$ms" >/dev/null 2>&1 || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    hangs=$((hangs + 1))
    echo "run $k ($ms ms): hung"
  elif [ "$status" -ne 0 ]; then
    failures=$((failures + 1))
    echo "run $k ($ms ms): exit status $status"
  fi
  k=$((k + 1))
done
echo "$runs runs: $hangs hangs, $failures other failures"
[ "$hangs" -eq 0 ] && [ "$failures" -eq 0 ]
