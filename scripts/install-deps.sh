#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs; does nothing when all are there.
# Usage: scripts/install-deps.sh [run|test|bench]
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-qpa-plugins libsqlite3-dev libexiv2-dev
    libcurl4-openssl-dev libpugixml-dev libcpp-httplib-dev qtkeychain-qt6-dev libboost-stacktrace-dev
    libhunspell-dev hunspell-en-us librsvg2-bin dpkg-dev file)
case "${1:-run}" in
    test) packages+=(git libgtest-dev libgmock-dev libssl-dev clang-format clang libclang-rt-14-dev
        desktop-file-utils appstream sqlite3 gnome-keyring dbus) ;;
    # The window benchmarks run under Xvfb, some with a session bus and the accessibility bus.
    bench) packages+=(libbenchmark-dev coreutils findutils curl xvfb xauth dbus at-spi2-core) ;;
    run) ;;
    *) echo "usage: $0 [run|test|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
