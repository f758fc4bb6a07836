# The Python package: installed the README's way (scripts/install-python,
# Debian's /usr/bin/python3), then its tests: the package against the
# command, the calibration on synthetic curves, the Dask cluster tests
# (worker processes on 127.0.0.1 only) and the notebook, run headless.
set -euo pipefail
TERVALIN_JOBS="${TERVALIN_JOBS:-6}" scripts/install-python
root="$PWD"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
set +e
# Not the python3 first on the PATH: Debian's, which has the packages.
/usr/bin/python3 -m pytest -p no:cacheprovider -q --rootdir "$root/python/tests" \
  "$root/python/tests"
rc=$?
set -e
# pytest's 5 is "no tests collected": a stage that ran nothing has failed.
if [ "$rc" -eq 5 ]; then echo "50-python: pytest collected no tests"; exit 1; fi
exit "$rc"
