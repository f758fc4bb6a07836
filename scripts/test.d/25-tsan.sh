# The concurrency tests (label "threads") under ThreadSanitizer: many
# threads through the numerics and through USER_MOD with the real logs.
set -euo pipefail
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan
