# scripts/package on the DLL of this build: one zip holding the DLL as
# built, INSTALL.txt with Windows line ends, the docs and the examples.
#   package-check.sh PACKAGE_SCRIPT DLL WORK_DIR
set -eu
package="$1"
dll="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
TERVALIN_PACKAGE_DLL="$dll" "$package" -o "$work" > "$work/package.out"
zip="$(ls "$work"/tervalin-*-windows-x64.zip)"
name="$(basename "$zip" .zip)"
(cd "$work" && cmake -E tar xf "$zip")
failed=0
for f in tervalin.dll INSTALL.txt README.md CHANGELOG.md docs/hosts.md docs/windows.md \
         examples/soft-clay.toml; do
  [ -f "$work/$name/$f" ] || { echo "FAILED: $f is not in $name.zip"; failed=1; }
done
cmp -s "$dll" "$work/$name/tervalin.dll" || { echo "FAILED: the DLL in the zip is not the DLL built"; failed=1; }
grep -q 'getparamcount\|UDSM_NAME' "$work/$name/INSTALL.txt" || { echo "FAILED: INSTALL.txt says nothing of the Kratos host"; failed=1; }
# INSTALL.txt names every recipe the zip's examples hold.
for recipe in "$work/$name"/examples/*.toml; do
  grep -q -F "$(basename "$recipe")" "$work/$name/INSTALL.txt" ||
    { echo "FAILED: INSTALL.txt does not name examples\\$(basename "$recipe")"; failed=1; }
done
if grep -q "$(printf '[^\r]$')" "$work/$name/INSTALL.txt"; then
  echo "FAILED: INSTALL.txt has lines without a Windows line end"; failed=1
fi
[ $failed -eq 0 ] && echo "$name.zip: the DLL, INSTALL.txt, the docs and the examples"
exit $failed
