#!/bin/sh
# Packs each folder with sqfs_pack and with mksquashfs (one processor),
# alternating, and prints the median time ratio, the image size ratio and
# both peak memory figures.
# Usage: bench_sqfs.sh SQFS_PACK [RUNS] [FOLDER...]
set -eu

pack="${1:?usage: bench_sqfs.sh SQFS_PACK [RUNS] [FOLDER...]}"
shift
runs="${1:-5}"
[ "$#" -gt 0 ] && shift
if [ "$#" -eq 0 ]; then
    set -- /usr/share/doc /usr/lib/gcc
fi

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT INT TERM

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Prints "seconds peak-kilobytes" of one run.
measure() {
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; t = s }
                /Maximum resident set size/ { m = $2 }
                END { print t, m }' "$work/time.txt"
}

export SOURCE_DATE_EPOCH=1600000000
for folder in "$@"; do
    # A private copy: both builders read the same bytes from the same place.
    rm -rf -- "$work/src"
    cp -a -- "$folder" "$work/src"
    : >"$work/ours.txt"
    : >"$work/theirs.txt"
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -f -- "$work/ours.img" "$work/theirs.img"
        measure "$pack" "$work/src" "$work/ours.img" >>"$work/ours.txt"
        measure mksquashfs "$work/src" "$work/theirs.img" -comp xz -no-xattrs -processors 1 -noappend >>"$work/theirs.txt"
        i=$((i + 1))
    done
    ours_time="$(cut -d' ' -f1 "$work/ours.txt" | median)"
    theirs_time="$(cut -d' ' -f1 "$work/theirs.txt" | median)"
    ours_rss="$(cut -d' ' -f2 "$work/ours.txt" | sort -n | tail -n 1)"
    theirs_rss="$(cut -d' ' -f2 "$work/theirs.txt" | sort -n | tail -n 1)"
    ours_size="$(stat -c %s -- "$work/ours.img")"
    theirs_size="$(stat -c %s -- "$work/theirs.img")"
    echo "$folder:"
    echo "  median time   ours ${ours_time} s, mksquashfs ${theirs_time} s, ratio $(awk -v a="$ours_time" -v b="$theirs_time" 'BEGIN { printf "%.3f", a / b }')"
    echo "  image size    ours ${ours_size}, mksquashfs ${theirs_size}, ratio $(awk -v a="$ours_size" -v b="$theirs_size" 'BEGIN { printf "%.4f", a / b }')"
    echo "  peak memory   ours ${ours_rss} KiB, mksquashfs ${theirs_rss} KiB"
done
