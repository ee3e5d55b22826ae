#!/usr/bin/env bash
# Takes the README's pictures of the real main window under Xvfb: the Prepare images page with a
# filled batch, the summary of a CSV import, and the Upload page after a batch uploaded to a
# local service, with the Edit menu and the Options dialog. Writes docs/screenshots/*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
if ! command -v xvfb-run >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends xvfb xauth
fi
build=build/release
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPT_BUILD_TESTS=OFF
fi
cmake --build $build

work=$(mktemp -d)
trap 'kill ${service_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
$build/tools/make_sample_pictures "$work/Sample pictures" 8 >/dev/null
$build/bin/pictarra_service --port 0 --port-file "$work/port" --data "$work/service" \
    --account demo:demo --quiet >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
    [[ -s $work/port ]] && break
    sleep 0.1
done
endpoint=http://127.0.0.1:$(cat "$work/port")/soap/web_service.php

xvfb-run -a -s '-screen 0 1280x900x24' \
    $build/tools/window_screenshots "$build/bin/imagedata.db" "$work/Sample pictures" \
    "$endpoint" docs/screenshots
echo "Uploaded: $(ls "$work/service/received" | grep -c '\.jpg$') pictures"
