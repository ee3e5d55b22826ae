#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 20). The corpus grows in build/fuzz/corpus; anything found is left in build/fuzz
# as crash-*/timeout-* files and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=build/fuzz
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S tests/fuzz -B $build -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build $build
for target in soap_response_fuzz query_string_fuzz metadata_reader_fuzz csv_reader_fuzz; do
    name=${target%_fuzz}
    corpus=$build/corpus/$name
    mkdir -p "$corpus"
    echo "== $target for ${seconds}s"
    (cd $build && "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$name" "../../tests/fuzz/seeds/$name" 2>&1 | tail -12)
done
