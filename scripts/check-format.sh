#!/bin/sh
# Fails when a C or C++ file of the project differs from what clang-format
# makes of it (.clang-format at the top and in the folders that indent by
# two). `scripts/check-format.sh --fix` rewrites the files instead.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
    echo "$files" | xargs clang-format-14 -i
    exit 0
fi
echo "$files" | xargs clang-format-14 --dry-run -Werror
echo "format: $(echo "$files" | wc -l) files as clang-format makes them"
