#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
build=build/release
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPT_BUILD_TESTS=OFF
fi
cmake --build $build
if [[ -x $build/bin/ptbatch ]]; then
    exec $build/bin/ptbatch
fi
echo "Built the records and service libraries, $build/bin/imagedata.db and"
echo "the local Pictarra service ($build/bin/pictarra_service)."
echo "The main window is not part of this build yet, so there is nothing to start."
