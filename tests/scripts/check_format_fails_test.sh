#!/usr/bin/env bash
# The formatting check must fail, not pass, when it cannot list the sources or finds none.
# Usage: check_format_fails_test.sh PATH/TO/scripts/check-format.sh
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Without git on the PATH.
mkdir "$work/bin"
for tool in bash dirname clang-format; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
if PATH="$work/bin" "$check" >"$work/output" 2>&1; then
    echo "passed without git:"
    cat "$work/output"
    exit 1
fi

# In a git checkout that holds no C++ source.
mkdir -p "$work/checkout/scripts"
cp "$check" "$work/checkout/scripts/"
git -C "$work/checkout" init -q
if "$work/checkout/scripts/check-format.sh" >"$work/output" 2>&1; then
    echo "passed with no source to check:"
    cat "$work/output"
    exit 1
fi
echo "the formatting check fails without git and without sources"
