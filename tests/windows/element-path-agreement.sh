# Runs the element paths through the Linux library and through the Windows
# DLL under Wine, and compares the two outputs value by value.
#   element-path-agreement.sh NATIVE_PROGRAM WINDOWS_PROGRAM WORK_DIR TOLERANCE
# The Wine run uses the prefix that ctest's environment names (WINEPREFIX).
set -eu
native="$1"
windows="$2"
work="$3"
tol="$4"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
# Each run in a folder of its own: the Linux library writes its logs below
# the working folder.
(cd "$work/linux" && "$native" > ../linux.txt)
(cd "$work/windows" && "$here/wine-run" "$windows" > ../windows.txt)
echo "linux: $(wc -l < "$work/linux.txt") lines, windows: $(wc -l < "$work/windows.txt") lines"
"$native" --compare "$work/linux.txt" "$work/windows.txt" "$tol" || exit 1

# The comparison itself must catch a difference beyond the tolerance: the
# first stress value of the first step, changed by ten times the tolerance.
awk -v f="$tol" 'NR == 2 { for (i = 1; i < NF; ++i) if ($i == "SigEnd") { $(i + 1) = sprintf("%.17g", $(i + 1) * (1 + 10 * f)); break } } { print }' \
  "$work/linux.txt" > "$work/perturbed.txt"
if "$native" --compare "$work/linux.txt" "$work/perturbed.txt" "$tol" > "$work/perturbed.out"; then
  echo "FAILED: the comparison accepted a value changed by ten times the tolerance"
  cat "$work/perturbed.out"
  exit 1
fi
echo "a value changed by ten times the tolerance is rejected: $(cat "$work/perturbed.out")"
