# The two libFuzzer targets (clang-14 with AddressSanitizer and
# UndefinedBehaviorSanitizer), each for a bounded time from its committed
# seed corpus. Fails on any crash, sanitizer report, per-input timeout,
# out-of-memory or leak; the input that caused it is left in
# <build>/artifacts/ (fuzz/README.md says how to replay it).
#   TERVALIN_FUZZ_SECONDS    fuzzing time per target (default 60)
#   TERVALIN_FUZZ_BUILD_DIR  build folder (default build/fuzz, the preset's)
set -euo pipefail
seconds="${TERVALIN_FUZZ_SECONDS:-60}"
build="${TERVALIN_FUZZ_BUILD_DIR:-build/fuzz}"
root="$(pwd)"
cmake --preset fuzz -B "$build"
cmake --build "$build" -j 8
mkdir -p "$build/artifacts"

# The time one input may take: a whole host session of up to 24 calls and 8
# sub-steps in the sanitizer build. The library bounds each image-point
# search (a march it has to run trial by trial stops at 10^6 trials, about
# a second here), so a session stays well below this; an optimised build
# takes a fraction of it.
per_input_timeout=30

run_target() {
  local target="$1" max_len="$2"
  local work="$build/run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  # New inputs go to a work copy; the committed seeds stay as they are.
  cp "fuzz/corpus/$target/"* "$work/corpus/"
  echo "fuzz: $target for $seconds s"
  # The working folder is the target's own: the library writes its logs there.
  (cd "$work" &&
    ASAN_OPTIONS="abort_on_error=0:detect_leaks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$root/$build/bin/$target" corpus \
      -max_total_time="$seconds" -timeout="$per_input_timeout" -rss_limit_mb=2048 \
      -max_len="$max_len" -dict="$root/fuzz/$target.dict" \
      -artifact_prefix="$root/$build/artifacts/$target-" -print_final_stats=1)
}

# Both targets run even when the first one fails.
status=0
run_target fuzz_user_mod 2048 || status=1
run_target fuzz_catalogue 1088 || status=1
if [ "$status" -ne 0 ]; then
  echo "fuzz: FAILED; the inputs are in $build/artifacts/"
fi
exit "$status"
