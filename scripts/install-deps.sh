#!/bin/sh
# Installs what Corvane needs to build, run and test on Debian 12.
set -eu
packages="cmake g++ make pkg-config clang libclang-rt-14-dev
 qtbase5-dev qtbase5-dev-tools qt5-gtk-platformtheme
 liblzma-dev libproc2-dev libc6-dev
 squashfs-tools squashfs-tools-ng patchelf file desktop-file-utils acl
 dpkg-dev rpm binutils util-linux procps xvfb xauth imagemagick fonts-noto-cjk time xdotool"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
as_root=""
[ "$(id -u)" -eq 0 ] || as_root="sudo"
$as_root apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y --no-install-recommends $missing
