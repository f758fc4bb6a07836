# The whole test suite in the debug build.
set -euo pipefail
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev
