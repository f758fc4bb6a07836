# The library built with clang-14 gives the same bits as the GCC build. The
# clang build's test suite runs; then the element paths are driven through
# both libraries by the one GCC-built driver (so only the library differs)
# and the outputs must be the same, byte for byte, and so must the two logs,
# whose trace of every sub-step shows the values inside the integration.
set -euo pipefail
cmake --preset clang
cmake --build --preset clang -j "$(nproc)"
ctest --preset clang
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target tervalin element_path

root="$PWD"
driver="$root/build/release/bin/element_path"
work="$root/build/clang/compiler-bits"
rm -rf "$work"
mkdir -p "$work/gcc" "$work/clang"
# Each run in a folder of its own: the library writes its logs below it.
(cd "$work/gcc" && "$driver" "$root/build/release/bin/libtervalin.so" > ../gcc.txt)
(cd "$work/clang" && "$driver" "$root/build/clang/bin/libtervalin.so" > ../clang.txt)
echo "GCC against clang-14:"
"$driver" --compare "$work/gcc.txt" "$work/clang.txt" 0 1
if ! cmp "$work/gcc.txt" "$work/clang.txt"; then
  echo "FAILED: the clang-14 library's element paths differ from the GCC library's"
  exit 1
fi
for log in errdbg.cwy usrdbg.cwy; do
  if ! cmp "$work/gcc/PlaxisUdsmOutput/$log" "$work/clang/PlaxisUdsmOutput/$log"; then
    echo "FAILED: the clang-14 library's $log differs from the GCC library's"
    exit 1
  fi
done
echo "the element paths through the clang-14 library are those of the GCC library, bit for bit,"
echo "and so are the two logs ($(wc -l < "$work/gcc/PlaxisUdsmOutput/errdbg.cwy") lines of error log)"
