# The Windows x64 DLL: cross-built with mingw-w64, its export table and
# imports checked, and the test suite run under Wine in a fresh prefix.
set -euo pipefail
cmake --preset mingw
cmake --build --preset mingw -j "$(nproc)"
build="$PWD/build/mingw"
scripts/check-dll-exports "$build/bin/tervalin.dll"

# A fresh prefix for every run (the same path as the mingw test preset's
# WINEPREFIX), its wineserver and services started before ctest: otherwise
# ctest waits for the service processes that the first Wine program leaves
# behind. The server is stopped at the end, also when a test fails.
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
# A server left running by an interrupted run would outlive its prefix.
[ -d "$WINEPREFIX" ] && { wineserver -k >/dev/null 2>&1 || true; }
rm -rf "$WINEPREFIX" "$build/wine-drive-f"
mkdir -p "$WINEPREFIX" "$build/wine-drive-f"
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot --init </dev/null >/dev/null 2>&1
# Drive F: holds the DLL's log folder, as on the host's machines.
ln -sfn "$build/wine-drive-f" "$WINEPREFIX/dosdevices/f:"
ctest --preset mingw
# The release zip, unpacked and its laboratory run under Wine.
sh tests/windows/package-under-wine.sh "$build/package-check"
