#!/usr/bin/env bash
# Checks the Debian package of ptbatch: unpacks it and looks for the program, its fresh
# imagedata.db and agency rules beside it, the .desktop file, the icons and the AppStream
# metainfo, and runs desktop-file-validate and appstreamcli validate on them. Any problem fails the check.
# Usage: scripts/check-package.sh [PACKAGE.deb]   (without one, scripts/package.sh makes it)
set -euo pipefail
if (($# > 1)); then
    echo "usage: $0 [PACKAGE.deb]" >&2
    exit 2
fi
# A path given relative to where the caller stands.
deb=${1:+$(realpath "$1")}
cd "$(dirname "$0")/.."
if [[ -z $deb ]]; then
    deb=$(scripts/package.sh | tail -n 1)
fi
[[ -f $deb ]] || { echo "check-package: no package at '$deb'" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "ok:   $*"
}
field() {
    dpkg-deb -f "$deb" "$1"
}

echo "Checking $deb"

# Control fields: the dependencies must have come from dpkg-shlibdeps, which names the Qt
# libraries the program links.
if [[ $(field Package) == ptbatch ]]; then
    pass "package name ptbatch"
else
    fail "package name '$(field Package)'"
fi
if [[ $(field Section) == graphics ]]; then
    pass "section graphics"
else
    fail "section '$(field Section)'"
fi
depends=$(field Depends)
if [[ $depends == *libqt6widgets6* && $depends == *libc6* ]]; then
    pass "dependencies from the libraries: $depends"
else
    fail "dependencies do not name the linked libraries: '$depends'"
fi
version=$(field Version)

# The program lives in a private folder with its database; /usr/bin holds a link to it.
program=$root/usr/lib/ptbatch/ptbatch
if [[ -f $program && -x $program && $(head -c 4 "$program" | od -An -c | tr -d ' ') == '177ELF' ]]; then
    pass "executable usr/lib/ptbatch/ptbatch"
else
    fail "no executable ELF program at usr/lib/ptbatch/ptbatch"
fi
if [[ -L $root/usr/bin/ptbatch && $(readlink -f "$root/usr/bin/ptbatch") == "$(readlink -f "$program")" ]]; then
    pass "usr/bin/ptbatch -> $(readlink "$root/usr/bin/ptbatch")"
else
    fail "usr/bin/ptbatch is not a link to usr/lib/ptbatch/ptbatch"
fi

# The shipped database must have the schema's tables and indexes, and no one's records.
database=$root/usr/lib/ptbatch/imagedata.db
if [[ ! -f $database ]]; then
    fail "no usr/lib/ptbatch/imagedata.db beside the program"
else
    expected=$(sqlite3 -cmd '.read records/imagedata_schema.sql' :memory: '.schema')
    shipped=$(sqlite3 -readonly "$database" '.schema')
    if [[ -n $shipped && $shipped == "$expected" ]]; then
        pass "imagedata.db has the schema of records/imagedata_schema.sql"
    else
        fail "imagedata.db's schema differs from records/imagedata_schema.sql"
    fi
    rows=$(sqlite3 -readonly "$database" 'SELECT count(*) FROM images' 2>&1 || true)
    if [[ $rows == 0 ]]; then
        pass "imagedata.db holds no records"
    else
        fail "imagedata.db is not fresh: images rows '$rows'"
    fi
fi

# The agency rules beside the program, the same as the source tree's.
rules=$root/usr/lib/ptbatch/agency-rules.default.json
if [[ ! -f $rules ]]; then
    fail "no usr/lib/ptbatch/agency-rules.default.json beside the program"
elif cmp -s "$rules" packaging/agency-rules.default.json; then
    pass "agency-rules.default.json ships beside the program"
else
    fail "usr/lib/ptbatch/agency-rules.default.json differs from packaging/"
fi

# The desktop entry: valid, named as the program's desktop file name, pointing at what ships.
desktop=$root/usr/share/applications/ptbatch.desktop
desktop_name=$(sed -nE 's/.*setDesktopFileName\(QStringLiteral\("([^"]+)"\)\).*/\1/p' app/ptbatch.cpp)
if [[ $desktop_name != ptbatch ]]; then
    fail "the program sets the desktop file name '$desktop_name', the package ships ptbatch.desktop"
fi
icon=
if [[ ! -f $desktop ]]; then
    fail "no usr/share/applications/ptbatch.desktop"
else
    if desktop-file-validate "$desktop"; then
        pass "desktop-file-validate ptbatch.desktop"
    else
        fail "desktop-file-validate reports errors in ptbatch.desktop"
    fi
    key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
    exec_name=$(key Exec | cut -d' ' -f1)
    if [[ -n $exec_name && -e $root/usr/bin/$exec_name ]]; then
        pass "Exec=$exec_name ships in usr/bin"
    else
        fail "Exec '$exec_name' is not in usr/bin"
    fi
    icon=$(key Icon)
    if [[ $(key Name) == "Pictarra Batch Uploader" ]]; then
        pass "Name=$(key Name)"
    else
        fail "Name '$(key Name)'"
    fi
    [[ $(key Terminal) == false ]] || fail "Terminal is not false"
fi

# The icons: the SVG must render, the PNG must be a 128x128 PNG.
svg=$root/usr/share/icons/hicolor/scalable/apps/${icon:-ptbatch}.svg
png=$root/usr/share/icons/hicolor/128x128/apps/${icon:-ptbatch}.png
if [[ -f $svg ]] && rsvg-convert --width 16 --height 16 "$svg" >/dev/null; then
    pass "icon ${svg#"$root"/}"
else
    fail "no renderable icon ${svg#"$root"/}"
fi
if [[ -f $png ]]; then
    signature=$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')
    size=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
    if [[ $signature == 89504e470d0a1a0a && $size == 128x128 ]]; then
        pass "icon ${png#"$root"/} ($size)"
    else
        fail "${png#"$root"/} is not a 128x128 PNG (signature $signature, size $size)"
    fi
else
    fail "no icon ${png#"$root"/}"
fi

# The AppStream metainfo: valid, launching the shipped desktop file, releasing this version.
mapfile -t metainfos < <(find "$root/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null)
if ((${#metainfos[@]} != 1)); then
    fail "expected one metainfo file in usr/share/metainfo, found ${#metainfos[@]}"
else
    metainfo=${metainfos[0]}
    if appstreamcli validate --no-net "$metainfo"; then
        pass "appstreamcli validate ${metainfo##*/}"
    else
        fail "appstreamcli validate reports problems in ${metainfo##*/}"
    fi
    launchable=$(sed -nE 's:.*<launchable type="desktop-id">([^<]+)</launchable>.*:\1:p' "$metainfo")
    if [[ $launchable == ptbatch.desktop ]]; then
        pass "launchable $launchable"
    else
        fail "launchable '$launchable' is not the shipped ptbatch.desktop"
    fi
    released=$(sed -nE 's:.*<release version="([^"]+)".*:\1:p' "$metainfo" | head -n 1)
    if [[ $released == "$version" ]]; then
        pass "release $released is the package version"
    else
        fail "metainfo release '$released' differs from the package version '$version'"
    fi
    binary=$(sed -nE 's:.*<binary>([^<]+)</binary>.*:\1:p' "$metainfo")
    if [[ -n $binary && -e $root/usr/bin/$binary ]]; then
        pass "provides binary $binary"
    else
        fail "provided binary '$binary' is not in usr/bin"
    fi
fi

if ((failures)); then
    echo "Package check: $failures problem(s) in $deb" >&2
    exit 1
fi
echo "Package check: $deb is complete and valid"
