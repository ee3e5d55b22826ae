#!/usr/bin/env bash
# Builds the program (Release) and makes its Debian package with CPack; prints the .deb's path.
# Install it with: apt install ./build/release/ptbatch_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run >&2
build=build/release
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPT_BUILD_TESTS=OFF >&2
fi
cmake --build $build -j2 >&2
# The file name carries the version and architecture; an older package would make it ambiguous.
rm -f $build/ptbatch_*.deb
(cd $build && cpack -G DEB) >&2
debs=("$PWD/$build"/ptbatch_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "package.sh: expected one ptbatch_*.deb in $build, found: ${debs[*]}" >&2
    exit 1
fi
echo "${debs[0]}"
