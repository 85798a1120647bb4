#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages, built from this build by CPack, unpacked into a private root: the programs
# run from it, a library user's program builds against the development package through CMake and
# through pkg-config, the dependencies come from the shared objects, and lintian finds no error.
# Usage: run.sh BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR APP_ID
set -euo pipefail
build=$1 source=$2 work=$3 generator=$4 app_id=$5
for tool in cpack dpkg-deb dpkg-shlibdeps lintian pkg-config; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps)"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/root"
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
names=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | sort | tr '\n' ' ')
[ "$names" = "libtonvale-dev libtonvale0 tonvale " ] || fail "packages: $names"
for d in "${debs[@]}"; do dpkg -x "$d" "$work/root"; done
usr=$work/root/usr

# What a user of each package looks for.
for file in bin/tonvale bin/tonvale-cli share/man/man1/tonvale.1.gz share/man/man1/tonvale-cli.1.gz \
  share/bash-completion/completions/tonvale-cli share/applications/tonvale.desktop \
  share/metainfo/$app_id.metainfo.xml include/tonvale/audio.h; do
  [ -e "$usr/$file" ] || fail "no /usr/$file in the packages"
done
ls "$usr"/lib/*/libtonvale.so.0 "$usr"/lib/*/libtonvale.so "$usr"/lib/*/pkgconfig/tonvale.pc >/dev/null \
  || fail "the library, its link or tonvale.pc is missing"

# Dependencies found by dpkg-shlibdeps, not written by hand.
depends=$(dpkg-deb -f "$work"/out/libtonvale0_*.deb Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "libtonvale0 depends on: $depends"
depends=$(dpkg-deb -f "$work"/out/tonvale_*.deb Depends)
[[ $depends == *libqt6widgets6* ]] || fail "tonvale depends on: $depends"
# The PipeWire driver opens libpipewire at run time: dpkg-shlibdeps cannot see it, so the packages
# holding the driver recommend it.
if grep -q 'libpipewire-0\.3\.so\.0' "$usr"/lib/*/libtonvale.so.0; then
  for d in "$work"/out/libtonvale0_*.deb "$work"/out/tonvale_*.deb; do
    recommends=$(dpkg-deb -f "$d" Recommends)
    [[ $recommends == libpipewire-0.3-0* ]] || fail "$(basename "$d") recommends: $recommends"
  done
fi

# The programs, from the unpacked root, on the virtual driver.
cli=$usr/bin/tonvale-cli
version=$("$cli" --version) || fail "tonvale-cli --version"
[ "$version" = "tonvale-cli $(dpkg-deb -f "$work"/out/tonvale_*.deb Version)" ] || fail "tonvale-cli --version: $version"
version=$(QT_QPA_PLATFORM=offscreen "$usr/bin/tonvale" --version) || fail "tonvale --version"
[ "$version" = "tonvale $(dpkg-deb -f "$work"/out/tonvale_*.deb Version)" ] || fail "tonvale --version: $version"
"$cli" --driver virtual devices >"$work/devices.txt" || fail "tonvale-cli devices"
grep -q '^ *0  Virtual Input$' "$work/devices.txt" && grep -q '^ *0  Virtual Output$' "$work/devices.txt" \
  || fail "tonvale-cli devices: $(cat "$work/devices.txt")"

# The desktop entry, the icon and the metainfo as a software centre reads them.
appstreamcli validate-tree --no-net "$work/root" >"$work/appstream.txt" 2>&1 || { cat "$work/appstream.txt"; fail "appstreamcli validate-tree"; }

# A library user's program against the development package.
libdir=$(dirname "$(find "$usr" -name tonvale.pc -path '*/pkgconfig/*')")/..
libdir=$(cd "$libdir" && pwd)
consumer=$source/tests/install/consumer
cmake -S "$consumer" -B "$work/consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$usr" >"$work/consumer.log" 2>&1 \
  && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "CMake consumer build"; }
LD_LIBRARY_PATH=$libdir "$work/consumer/consumer" || fail "CMake consumer run"
readelf -d "$work/consumer/consumer" | grep -q 'libtonvale\.so\.' || fail "the CMake consumer does not use libtonvale.so"
# shellcheck disable=SC2046
c++ -std=c++20 "$consumer/main.cpp" -o "$work/consumer-pc" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs tonvale) || fail "pkg-config consumer build"
LD_LIBRARY_PATH=$libdir "$work/consumer-pc" || fail "pkg-config consumer run"

# lintian: warnings are shown, errors fail.
lintian --no-tag-display-limit "${debs[@]}" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian found errors"; fi
echo "packages: $names"
