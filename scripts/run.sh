#!/usr/bin/env bash
# Installs what is missing, builds the program (Release), starts a local Pictarra service with a
# demo account, makes a folder of sample pictures and opens the program against that service.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
build=build/release
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPT_BUILD_TESTS=OFF
fi
cmake --build $build

samples=$PWD/$build/sample-pictures
if [[ ! -d $samples ]]; then
    $build/tools/make_sample_pictures "$samples" 12
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    cat <<TXT
Built $build/bin/ptbatch, but there is no display to open its window on.
On a machine without a desktop, start it under a virtual display:

    apt-get install -y xvfb && xvfb-run -a -s '-screen 0 1280x900x24' scripts/run.sh

TXT
    exit 1
fi

service_data=$PWD/$build/local-service
mkdir -p "$service_data"
rm -f "$service_data/port"
$build/bin/pictarra_service --port 0 --port-file "$service_data/port" --data "$service_data" \
    --account demo:demo --quiet >"$service_data/service.log" 2>&1 &
service_pid=$!
trap 'kill $service_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [[ -s $service_data/port ]] && break
    sleep 0.1
done
if [[ ! -s $service_data/port ]]; then
    echo "The local Pictarra service did not start; see $service_data/service.log" >&2
    exit 1
fi
port=$(cat "$service_data/port")
export PTBATCH_SERVICE_ADDRESS=http://127.0.0.1:$port/soap/web_service.php

cat <<TXT
Local Pictarra service: $PTBATCH_SERVICE_ADDRESS (account demo, password demo)
Sample pictures:        $samples
Received uploads:       $service_data/received
TXT
$build/bin/ptbatch
