# Runs the element paths through the Linux library and through the Windows
# DLL under Wine, and compares the two outputs value by value; then runs
# them again from other floating-point states of the caller and requires the
# very same output on each platform.
#   element-path-agreement.sh NATIVE_PROGRAM WINDOWS_PROGRAM WORK_DIR TOLERANCE [MIN_SAME]
# MIN_SAME is the share of values (a fraction) that must be the same double
# on both platforms. The Wine run uses the prefix that ctest's environment
# names (WINEPREFIX).
set -eu
native="$1"
windows="$2"
work="$3"
tol="$4"
min_same="${5:-0}"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
# Each run in a folder of its own: the Linux library writes its logs below
# the working folder.
run_linux() {  # run_linux NAME [STATE OPTIONS]
  name="$1"; shift
  mkdir -p "$work/linux/$name"
  (cd "$work/linux/$name" && "$native" "$@" > "../../linux-$name.txt")
}
run_windows() {  # run_windows NAME [STATE OPTIONS]
  name="$1"; shift
  mkdir -p "$work/windows/$name"
  (cd "$work/windows/$name" && "$here/wine-run" "$windows" "$@" > "../../windows-$name.txt")
}
# The main thread under Wine starts with the x87 precision at 64 bits
# (0x37F); a thread made by CreateThread at Windows's 53 bits (0x27F).
run_linux main
run_windows main
echo "linux: $(wc -l < "$work/linux-main.txt") lines, windows: $(wc -l < "$work/windows-main.txt") lines"
echo "Windows (x87 0x37F, the main thread under Wine) against Linux:"
"$native" --compare "$work/linux-main.txt" "$work/windows-main.txt" "$tol" "$min_same" || exit 1

failed=0
same_as_main() {  # same_as_main PLATFORM NAME: the output of NAME is main's, byte for byte
  if cmp -s "$work/$1-main.txt" "$work/$1-$2.txt"; then
    echo "$1 $2: the same output as from the default state"
  else
    echo "FAILED: $1 $2: the output differs from the default state's:"
    "$native" --compare "$work/$1-main.txt" "$work/$1-$2.txt" 0 || true
    failed=1
  fi
}
run_windows thread --thread
run_windows x87-53 --x87 0x27F
run_windows thread-ftz-daz --thread --mxcsr 0x9FC0
run_windows round-toward-zero --mxcsr 0x7F80
run_linux ftz-daz --mxcsr 0x9FC0
run_linux thread-round-up --thread --mxcsr 0x5F80
for n in thread x87-53 thread-ftz-daz round-toward-zero; do same_as_main windows "$n"; done
for n in ftz-daz thread-round-up; do same_as_main linux "$n"; done
[ $failed -eq 0 ] || exit 1

# The comparison itself must catch a difference beyond the tolerance: the
# first stress value of the first step, changed by ten times the tolerance.
awk -v f="$tol" 'NR == 2 { for (i = 1; i < NF; ++i) if ($i == "SigEnd") { $(i + 1) = sprintf("%.17g", $(i + 1) * (1 + 10 * f)); break } } { print }' \
  "$work/linux-main.txt" > "$work/perturbed.txt"
if "$native" --compare "$work/linux-main.txt" "$work/perturbed.txt" "$tol" > "$work/perturbed.out"; then
  echo "FAILED: the comparison accepted a value changed by ten times the tolerance"
  cat "$work/perturbed.out"
  exit 1
fi
echo "a value changed by ten times the tolerance is rejected: $(head -n 1 "$work/perturbed.out")"
