# The two libFuzzer targets (clang-14 with AddressSanitizer and
# UndefinedBehaviorSanitizer), each for a bounded time from its committed
# seed corpus. Fails on any crash, sanitizer report, per-input timeout,
# out-of-memory or leak; the input that caused it is left in
# <build>/artifacts/ (fuzz/README.md says how to replay it).
#   TERVALIN_FUZZ_SECONDS    fuzzing time per target (default 60)
#   TERVALIN_FUZZ_BUILD_DIR  build folder (default build/fuzz, the preset's)
#   TERVALIN_FUZZ_LONG_SECONDS  fuzzing time of fuzz_long_calls (default 0:
#                            it only replays its seeds, see below)
#   TERVALIN_FUZZ_LONG_TIMEOUT  its per-input timeout when fuzzing (default 5)
set -euo pipefail
seconds="${TERVALIN_FUZZ_SECONDS:-60}"
build="${TERVALIN_FUZZ_BUILD_DIR:-build/fuzz}"
root="$(pwd)"
cmake --preset fuzz -B "$build"
cmake --build "$build" -j 8
mkdir -p "$build/artifacts"

# The time one input may take: a whole host session of up to 24 calls and 8
# sub-steps. The library bounds the work of every sub-step (the image-point
# search's work cap, docs/performance.md): at most about 1 ms a sub-step in
# an optimised build, so 8 ms for the session's sub-steps; the sanitizer
# build with coverage runs the numerics some 10 to 30 times slower. Two
# seconds leave a margin of ten over that, and an input slower than it
# fails the stage.
per_input_timeout=2
# A unit slower than this (seconds) is reported while fuzzing and kept as
# <build>/artifacts/<target>-slow-unit-*; every run ends with its slowest.
slow_unit_report=1

# run_target TARGET MAX_LEN SEEDS TIMEOUT [libFuzzer options...]
run_target() {
  local target="$1" max_len="$2" seeds="$3" timeout="$4"
  shift 4
  local work="$build/run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  # New inputs go to a work copy; the committed seeds stay as they are.
  cp "fuzz/corpus/$seeds/"* "$work/corpus/"
  echo "fuzz: $target $*"
  # The working folder is the target's own: the library writes its logs there.
  local rc=0
  (cd "$work" &&
    ASAN_OPTIONS="abort_on_error=0:detect_leaks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$root/$build/bin/$target" corpus \
      -timeout="$timeout" -report_slow_units="$slow_unit_report" -rss_limit_mb=2048 \
      -max_len="$max_len" -dict="$root/fuzz/$seeds.dict" \
      -artifact_prefix="$root/$build/artifacts/$target-" -print_final_stats=1 "$@") \
    2>&1 | tee "$work/log" || rc=1
  # The slowest unit of the run, and the units kept for their slowness.
  local slowest
  slowest="$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$work/log" | tail -1)"
  # libFuzzer counts it in whole seconds.
  if [ "${slowest:-0}" = 0 ]; then slowest="under 1"; fi
  echo "fuzz: $target: slowest unit ${slowest} s (timeout $timeout s)"
  for unit in "$root/$build/artifacts/$target-slow-unit-"*; do
    if [ -e "$unit" ]; then echo "fuzz: $target: slow unit kept: $unit"; fi
  done
  return "$rc"
}

# Every target runs even when an earlier one fails.
status=0
run_target fuzz_user_mod 2048 fuzz_user_mod "$per_input_timeout" -max_total_time="$seconds" ||
  status=1
run_target fuzz_catalogue 1088 fuzz_catalogue "$per_input_timeout" -max_total_time="$seconds" ||
  status=1
# fuzz_long_calls: the host sessions with up to 20 000 sub-steps per input,
# whose time the bound allows to reach some 20 s in an optimised build (and
# minutes with the sanitizers), so in every run it only replays the seeds,
# with a timeout no seed comes near; TERVALIN_FUZZ_LONG_SECONDS fuzzes it on
# demand, where the per-input timeout turns a slow session into a finding
# and the run ends with its slowest units.
long_seconds="${TERVALIN_FUZZ_LONG_SECONDS:-0}"
if [ "$long_seconds" -gt 0 ]; then
  run_target fuzz_long_calls 2048 fuzz_user_mod "${TERVALIN_FUZZ_LONG_TIMEOUT:-5}" \
    -max_total_time="$long_seconds" || status=1
else
  run_target fuzz_long_calls 2048 fuzz_user_mod 120 -runs=0 || status=1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz: FAILED; the inputs are in $build/artifacts/"
fi
exit "$status"
