#!/bin/sh
# Times how long an installer takes to unpack itself (our runtime, with an
# AppRun that exits at once, including the removal of its folder afterwards)
# against unsquashfs unpacking the same image from the same installer file,
# once with one processor and once with all. Prints the medians and the ratios.
# Everything is unpacked below BENCH_DIR (default: $TMPDIR, else /tmp); the
# runtime's removal of its folder counts, so "unsquashfs -p 1 + rm" is shown
# as well for a like-for-like figure. A second image of large sparse files in
# 4 KiB blocks shows that holes cost the runtime no decoding work.
# Usage: [BENCH_DIR=DIR] bench_runtime.sh RUNTIME [SOURCE_FOLDER] [RUNS]
set -eu
runtime="${1:?usage: bench_runtime.sh RUNTIME [SOURCE_FOLDER] [RUNS]}"
source_dir="${2:-}"
runs="${3:-7}"

work="$(mktemp -d -p "${BENCH_DIR:-${TMPDIR:-/tmp}}")"
trap 'rm -rf -- "$work"' EXIT INT TERM

payload="$work/payload"
mkdir -p -- "$payload"
if [ -n "$source_dir" ]; then
    cp -a -- "$source_dir/." "$payload/"
else
    # Large shared libraries and many small text files, as installers carry.
    mkdir -p -- "$payload/usr/lib" "$payload/doc"
    cp -L -- /usr/lib/x86_64-linux-gnu/libQt5*.so.5 "$payload/usr/lib/" 2>/dev/null || true
    cp -a -- /usr/share/doc/. "$payload/doc/" 2>/dev/null || true
fi
now() { date +%s%N; }

# time_ms COMMAND...: one run, in ms, starting from clean page-cache state so
# that the write-back of an earlier run does not slow a later one.
time_ms() {
    rm -rf -- "$work/out"
    sync
    start="$(now)"
    "$@" >/dev/null 2>&1
    end="$(now)"
    rm -rf -- "$work/out"
    echo $(( (end - start) / 1000000 ))
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# compare LABEL PAYLOAD [MKSQUASHFS OPTION...]: makes an installer of the
# payload and times it against unsquashfs.
compare() {
    label="$1"
    folder="$2"
    shift 2
    printf '#!/bin/sh\nexit 0\n' > "$folder/AppRun"
    chmod 755 -- "$folder/AppRun"
    rm -f -- "$work/image.sqfs"
    mksquashfs "$folder" "$work/image.sqfs" -comp xz -noappend -quiet -no-progress "$@" >/dev/null
    cat -- "$runtime" "$work/image.sqfs" > "$work/bench.installer"
    chmod 755 -- "$work/bench.installer"
    offset="$(stat -c %s -- "$runtime")"
    mkdir -p -- "$work/tmp"
    echo "== $label: $(du -sh --apparent-size -- "$folder" | cut -f1) apparent, $(find "$folder" | wc -l) entries; image $(stat -c %s -- "$work/image.sqfs") bytes"

    # The four contenders take turns, so that a change in the machine's load
    # falls on all of them alike.
    ours_list=""; single_list=""; parallel_list=""; single_rm_list=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        ours_list="$ours_list $(time_ms env TMPDIR="$work/tmp" "$work/bench.installer")"
        single_list="$single_list $(time_ms unsquashfs -p 1 -o "$offset" -d "$work/out" "$work/bench.installer")"
        parallel_list="$parallel_list $(time_ms unsquashfs -o "$offset" -d "$work/out" "$work/bench.installer")"
        single_rm_list="$single_rm_list $(time_ms sh -c 'unsquashfs -p 1 -o "$1" -d "$2" "$3" && rm -rf -- "$2"' sh "$offset" "$work/out" "$work/bench.installer")"
        i=$((i + 1))
    done
    # shellcheck disable=SC2086
    ours="$(median $ours_list)"
    # shellcheck disable=SC2086
    single="$(median $single_list)"
    # shellcheck disable=SC2086
    parallel="$(median $parallel_list)"
    # shellcheck disable=SC2086
    single_rm="$(median $single_rm_list)"

    echo "runtime (unpack, run AppRun, remove): ${ours} ms"
    echo "unsquashfs -p 1:                      ${single} ms"
    echo "unsquashfs (all processors):          ${parallel} ms"
    echo "unsquashfs -p 1, then rm -rf:         ${single_rm} ms"
    awk -v o="$ours" -v s="$single" -v p="$parallel" -v r="$single_rm" 'BEGIN {
        printf "ratio runtime / unsquashfs -p 1: %.2f\n", o / s
        printf "ratio runtime / unsquashfs:      %.2f\n", o / p
        printf "ratio runtime / (unsquashfs -p 1 + rm -rf): %.2f\n", o / r
    }'
}

compare "installer payload" "$payload"

# Sparse files in small blocks: four files of 1 GiB, holes but for their
# last block. Unpacking them is all holes; it must not cost decoding work.
sparse="$work/sparse"
mkdir -p -- "$sparse"
for n in 1 2 3 4; do
    printf 'tail %s\n' "$n" | dd of="$sparse/disk$n.img" bs=1 seek=$(( (1 << 30) - 16 )) conv=notrunc status=none
done
compare "sparse files, 4 KiB blocks" "$sparse" -b 4096
