# The sources follow the project's .clang-format: every C++ file under include/, src/,
# tools/, tests/, bench/, fuzz/ and python/ must come out of clang-format unchanged.
# Fix with: clang-format-14 -i FILE (or this stage's file list).
set -euo pipefail
fmt=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files 'include/*.h' 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
  'python/*.cpp' 'python/*.h')
"$fmt" --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files follow .clang-format"
