#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# checks the formatting and runs every test through CTest, then builds the Debian package
# (Release, in build/release) and checks what it installs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/check-format.sh
build=build/test
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPT_SANITIZE=ON -DPT_BUILD_TESTS=ON
fi
cmake --build $build
export QT_QPA_PLATFORM=offscreen
# intercept_tls_get_addr=0: see tests/support/sanitizer_defaults.cpp; the programs the tests start
# run with it too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir $build --output-on-failure -j"$(nproc)"
# The SOAP response reader and the query-string helpers take input from the network, the
# metadata reader from any picture, the CSV reader from any spreadsheet.
scripts/fuzz.sh 20
scripts/check-package.sh
