# The release preset built whole, as the README's build line builds it:
# every target (library, laboratory, tests, tools) with the optimiser on.
# Nothing else builds it whole: the dev stage builds Debug, and
# run-examples builds tervalin-lab alone, so a link that fails only when
# optimised would pass them both. Among the targets are the checks of
# tests/tools/link, one per static library of the laboratory: the library
# taken whole, linked against only what its target declares.
set -euo pipefail
cmake --preset release
cmake --build --preset release -j "$(nproc)"
checks=$(find build/release/bin -maxdepth 1 -name 'link_alone_*' -type f | wc -l)
if [ "$checks" -eq 0 ]; then
  echo "release: no link checks were built (tests/tools/link)" >&2
  exit 1
fi
echo "release: every target built; $checks static libraries link alone"
