#!/usr/bin/env bash
# Fails when a C++ source differs from what .clang-format asks for. It also fails when the
# sources cannot be listed (no git, or not a git checkout) or none are found, since the check
# would then pass without having looked at anything.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! listing=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h'); then
    echo "Formatting: cannot list the C++ sources with git" >&2
    exit 1
fi
if [[ -z $listing ]]; then
    echo "Formatting: git lists no C++ source to check" >&2
    exit 1
fi
mapfile -t files <<<"$listing"
clang-format --dry-run --Werror "${files[@]}"
echo "Formatting: ${#files[@]} files follow .clang-format"
