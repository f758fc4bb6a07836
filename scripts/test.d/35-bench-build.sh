# The benchmarks are built (not run: their figures are read by hand, see
# docs/performance.md), so that a change to the code they call cannot leave
# them broken unnoticed.
set -euo pipefail
cmake --preset bench
cmake --build --preset bench -j "$(nproc)"
