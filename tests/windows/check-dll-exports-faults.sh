# The export check must catch each kind of fault it is there for. Builds
# small faulty DLLs with the cross compiler and expects check-dll-exports to
# reject each one with the fault named:
#   check-dll-exports-faults.sh CXX CHECK_SCRIPT WORK_DIR
set -eu
cxx="$1"
check="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
failed=0

# expect_fault NAME PATTERN: the check fails on NAME.dll and prints PATTERN.
expect_fault() {
  if "$check" "$work/$1.dll" > "$work/$1.out" 2>&1; then
    echo "FAILED: $1: the check accepted it"; cat "$work/$1.out"; failed=1
  elif grep -q -- "$2" "$work/$1.out"; then
    echo "$1: rejected ($(grep -- "$2" "$work/$1.out" | head -n 1))"
  else
    echo "FAILED: $1: rejected without '$2'"; cat "$work/$1.out"; failed=1
  fi
}

names="USER_MOD GETMODELCOUNT GETMODELNAME GETPARAMCOUNT GETPARAMNAME GETPARAMUNIT GETSTATEVARCOUNT GETSTATEVARNAME getparamcount getstatevarcount"
exports() {  # exports [SKIP]: the ten names as exported C functions, but SKIP
  for n in $names; do
    [ "$n" = "${1:-}" ] || echo "extern \"C\" __declspec(dllexport) void $n() {}"
  done
}
static="-static -static-libgcc -static-libstdc++"

# The reference: all ten, nothing else; accepted.
exports > "$work/good.cpp"
$cxx -shared $static "$work/good.cpp" -o "$work/good.dll"
if "$check" "$work/good.dll" > "$work/good.out" 2>&1; then
  echo "good: accepted"
else
  echo "FAILED: good: rejected"; cat "$work/good.out"; failed=1
fi

exports GETPARAMUNIT > "$work/missing.cpp"
$cxx -shared $static "$work/missing.cpp" -o "$work/missing.dll"
expect_fault missing "export GETPARAMUNIT is missing"

# The Kratos host refuses a library without the lower-case count.
exports getparamcount > "$work/missing-alias.cpp"
$cxx -shared $static "$work/missing-alias.cpp" -o "$work/missing-alias.dll"
expect_fault missing-alias "export getparamcount is missing"

# A miscased form of an export that has no alias.
{ exports; echo 'extern "C" __declspec(dllexport) void getmodelcount() {}'; } > "$work/miscased.cpp"
$cxx -shared $static "$work/miscased.cpp" -o "$work/miscased.dll"
expect_fault miscased "decorated or miscased form of GETMODELCOUNT"

{ exports GETMODELNAME; echo '__declspec(dllexport) void GETMODELNAME(int*, char*, long long) {}'; } \
  > "$work/decorated.cpp"
$cxx -shared $static "$work/decorated.cpp" -o "$work/decorated.dll"
expect_fault decorated "decorated or miscased form of GETMODELNAME"

{ exports; echo 'extern "C" __declspec(dllexport) void helper() {}'; } > "$work/extra.cpp"
$cxx -shared $static "$work/extra.cpp" -o "$work/extra.dll"
expect_fault extra "export helper is not one of the entry points"

# Nothing marked for export: ld exports every global symbol.
for n in $names; do echo "extern \"C\" void $n() {}"; done > "$work/auto.cpp"
echo 'int counter = 0;' >> "$work/auto.cpp"
$cxx -shared $static "$work/auto.cpp" -o "$work/auto.dll"
expect_fault auto "export counter is not one of the entry points"

# The C++ runtime as a DLL of its own.
{ exports; echo '#include <string>'; echo 'extern "C" __declspec(dllexport) void GETX(std::string* s) { s->append("x"); }'; } \
  > "$work/runtime.cpp"
sed -i 's/GETX/USER_MOD_RUNTIME/' "$work/runtime.cpp"
$cxx -shared "$work/runtime.cpp" -o "$work/runtime.dll"
expect_fault runtime "imports the MinGW runtime DLL libstdc++"

exit $failed
