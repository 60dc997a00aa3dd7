#!/bin/sh
# Packs each folder with sqfs_pack and with mksquashfs (xz, one processor),
# the two alternating run by run, and ends with one table: median wall time of
# each and their ratio, median user CPU, image size ratio and peak memory.
# Every run prints the load average beside its figures, since a busy machine
# shifts both builders; the ratio is the figure to compare.
# Usage: bench_sqfs.sh [SQFS_PACK [RUNS [FOLDER...]]]
# Defaults: the build tree's sqfs_pack, 5 runs, /usr/share/doc, /usr/lib/gcc
# and a generated tree of 20,000 small files.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
pack="${1:-$here/../../build/bench/squashfs/sqfs_pack}"
[ "$#" -gt 0 ] && shift
runs="${1:-5}"
[ "$#" -gt 0 ] && shift
[ -x "$pack" ] || { echo "no sqfs_pack at $pack (build first, or name it)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT INT TERM

if [ "$#" -eq 0 ]; then
    set -- /usr/share/doc /usr/lib/gcc "small-files"
fi

# 40 folders of 500 files, 10 to 6,000 bytes of words and noise each; the
# same bytes on every machine (its own generator, not awk's).
make_small_tree() {
    root="$1"
    i=0
    while [ "$i" -lt 40 ]; do
        mkdir -p "$root/d$i"
        i=$((i + 1))
    done
    awk -v root="$root" 'BEGIN {
        split("alpha beta gamma delta epsilon zeta eta theta", word, " ")
        x = 41
        for (d = 0; d < 40; d++) {
            for (f = 0; f < 500; f++) {
                x = (x * 16807) % 2147483647
                size = 10 + x % 5990
                path = root "/d" d "/f" f ".txt"
                text = ""
                while (length(text) < size) {
                    x = (x * 16807) % 2147483647
                    text = text word[1 + x % 8] (x % 13 == 0 ? "\n" : " ") (x % 7 == 0 ? x : "")
                }
                printf "%s", substr(text, 1, size) > path
                close(path)
            }
        }
    }'
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Prints "wall-seconds user-seconds peak-kilobytes" of one run.
measure() {
    /usr/bin/time -f '%e %U %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
    cat "$work/time.txt"
}

load() {
    awk '{ print $1, $2, $3 }' /proc/loadavg
}

field() {
    cut -d' ' -f"$2" "$1"
}

export SOURCE_DATE_EPOCH=1600000000
printf '%s\n' "folder|ours s|mksquashfs s|ratio|ours user s|mksquashfs user s|size ratio|ours peak KiB|mksquashfs peak KiB|load before|load after" >"$work/table.txt"
for folder in "$@"; do
    # A private copy: both builders read the same bytes from the same place.
    rm -rf -- "$work/src"
    if [ "$folder" = "small-files" ]; then
        make_small_tree "$work/src"
    else
        cp -a -- "$folder" "$work/src"
    fi
    : >"$work/ours.txt"
    : >"$work/theirs.txt"
    load_before="$(load)"
    echo "$folder: $(find "$work/src" | wc -l) entries, $(du -sk "$work/src" | cut -f1) KiB"
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -f -- "$work/ours.img" "$work/theirs.img"
        ours="$(measure "$pack" "$work/src" "$work/ours.img")"
        theirs="$(measure mksquashfs "$work/src" "$work/theirs.img" -comp xz -no-xattrs -processors 1 -noappend)"
        echo "$ours" >>"$work/ours.txt"
        echo "$theirs" >>"$work/theirs.txt"
        echo "  run $((i + 1)): ours $ours, mksquashfs $theirs (wall s, user s, peak KiB), load $(load)"
        i=$((i + 1))
    done
    ours_time="$(field "$work/ours.txt" 1 | median)"
    theirs_time="$(field "$work/theirs.txt" 1 | median)"
    ours_user="$(field "$work/ours.txt" 2 | median)"
    theirs_user="$(field "$work/theirs.txt" 2 | median)"
    ours_rss="$(field "$work/ours.txt" 3 | sort -n | tail -n 1)"
    theirs_rss="$(field "$work/theirs.txt" 3 | sort -n | tail -n 1)"
    ours_size="$(stat -c %s -- "$work/ours.img")"
    theirs_size="$(stat -c %s -- "$work/theirs.img")"
    ratio="$(awk -v a="$ours_time" -v b="$theirs_time" 'BEGIN { printf "%.3f", a / b }')"
    size_ratio="$(awk -v a="$ours_size" -v b="$theirs_size" 'BEGIN { printf "%.4f", a / b }')"
    echo "$folder|$ours_time|$theirs_time|$ratio|$ours_user|$theirs_user|$size_ratio|$ours_rss|$theirs_rss|$load_before|$(load)" >>"$work/table.txt"
done
echo
echo "medians of $runs alternating runs"
awk -F'|' '{ printf "%-16s %8s %12s %6s %11s %17s %10s %13s %19s  %-15s %s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11 }' "$work/table.txt"
