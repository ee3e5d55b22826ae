#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own, unlocked GNOME keyring, so that
# a test meets a real Secret Service and never the user's own keyring.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache PT_SECRET_SERVICE=1
exec dbus-run-session -- bash -c '
    printf "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' bash "$@"
