# The Windows release as a user gets it: scripts/package's zip, unpacked
# into a folder with a space, its laboratory run under Wine on its example
# with the DLL beside it.
#   package-under-wine.sh WORK_DIR
# Needs WINEPREFIX, a prefix prepared as scripts/test.d/30-windows.sh does.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../expect-exit.sh"
work="$1"
rm -rf "$work"
mkdir -p "$work/unpacked here"
"$here/../../scripts/package" -o "$work" > "$work/package.txt"
zipfile="$(sed -n 's/^package: //p' "$work/package.txt")"
(cd "$work/unpacked here" && cmake -E tar xf "$zipfile")
release="$(ls -d "$work/unpacked here"/tervalin-*-windows-x64)"
for f in tervalin.dll tervalin-lab.exe INSTALL.txt README.md docs/windows.md examples/soft-clay.toml; do
  [ -f "$release/$f" ] || fail "the zip has no $f"
done
cd "$release"
expect_exit 0 "$work/list.txt" "$here/wine-run" tervalin-lab.exe list
grep -q "model 1: TERVALIN" "$work/list.txt" || fail "the packaged laboratory did not load the DLL beside it"
expect_exit 3 "$work/run.txt" "$here/wine-run" tervalin-lab.exe run 'examples\soft-clay.toml' \
  --test oedometer --no-progress
[ -s out/soft-clay/oedometer.csv ] || fail "the packaged laboratory wrote no table"
echo "package: $(basename "$zipfile") unpacked; its laboratory loads the DLL beside it and runs the example"
