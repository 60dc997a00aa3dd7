#!/bin/sh
# Times how long an installer takes to start: our runtime unpacking its image,
# running an AppRun that exits at once and removing its folder again, against
# unsquashfs on all processors unpacking the same image from the same
# installer file followed by rm -rf of its output. Three trees: /usr/share/doc,
# 20,000 small text files in 200 folders, and the machine's largest shared
# libraries up to about 600 MB. Each tree is also unpacked on one processor
# (taskset -c 0), by this runtime and, when given, by an older one to compare
# with. The contenders take turns; medians are printed with the ratios, the
# runtime's peak RSS and the load at the start.
# A last image of large sparse files in 4 KiB blocks shows that holes cost the
# runtime no decoding work.
# The tree "fallback" (not in the default list) measures memory, not time:
# duplicated files in 1 MiB blocks with their tails in fragment blocks,
# unpacked with a soft open-file limit of 20, under which the copies are
# decoded again rather than copied, and without it.
# The tree "width" (not in the default list either) times the removal of a
# wide folder: its AppRun makes 8,000 folders of one folder each, eight
# folders down, and the runtime removes them under a soft open-file limit of
# 11, under which the quick pass of the removal does not get that deep and
# its few-descriptor pass removes them, and of 1024.
# Before timing a tree it waits for a quiet machine (QUIET_LOAD, QUIET_WAIT).
# Everything is unpacked below BENCH_DIR (default: $TMPDIR, else /tmp).
# Usage: [BENCH_DIR=DIR] bench_runtime.sh RUNTIME [OLD_RUNTIME] [RUNS] [TREES]
# TREES is a list of doc, small, libs, sparse, fallback and width (default:
# all but fallback and width).
set -eu
runtime="${1:?usage: bench_runtime.sh RUNTIME [OLD_RUNTIME] [RUNS] [TREES]}"
old_runtime="${2:-}"
runs="${3:-5}"
trees="${4:-doc small libs sparse}"
if [ -n "$old_runtime" ] && [ ! -x "$old_runtime" ]; then
    echo "not a program: $old_runtime" >&2
    exit 2
fi

work="$(mktemp -d -p "${BENCH_DIR:-${TMPDIR:-/tmp}}")"
trap 'rm -rf -- "$work"' EXIT INT TERM
mkdir -p -- "$work/tmp"
now() { date +%s%N; }

# failed WHAT STATUS: says which run failed, with the end of its error output.
# A failed run's time means nothing, so the caller stops.
failed() {
    echo "bench_runtime.sh: $1 failed with exit status $2:" >&2
    tail -n 20 -- "$work/errors" >&2
}

# time_ms WHAT COMMAND...: one run, in ms, starting from clean page-cache
# state so that the write-back of an earlier run does not slow a later one.
time_ms() {
    what="$1"
    shift
    rm -rf -- "$work/out"
    sync
    status=0
    start="$(now)"
    "$@" >/dev/null 2>"$work/errors" || status=$?
    end="$(now)"
    rm -rf -- "$work/out"
    if [ "$status" -ne 0 ]; then
        failed "$what" "$status"
        return 1
    fi
    echo $(( (end - start) / 1000000 ))
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# peak_kib WHAT INSTALLER [taskset -c 0]: the installer's peak resident set in KiB.
peak_kib() {
    what="$1"
    installer="$2"
    shift 2
    sync
    status=0
    env TMPDIR="$work/tmp" /usr/bin/time -f %M -o "$work/rss" "$@" "$installer" >/dev/null 2>"$work/errors" \
        || status=$?
    if [ "$status" -ne 0 ]; then
        failed "$what" "$status"
        return 1
    fi
    tail -n 1 -- "$work/rss"
}

# make_installer RUNTIME NAME: the runtime in front of the image.
make_installer() {
    cat -- "$1" "$work/image.sqfs" > "$work/$2"
    chmod 755 -- "$work/$2"
}

# Making the image keeps every processor busy; the timing starts once the
# one-minute load has fallen below QUIET_LOAD (default 1), or after
# QUIET_WAIT seconds (default 300; 0 does not wait). The load is printed.
wait_for_quiet() {
    waited=0
    while [ "$waited" -lt "${QUIET_WAIT:-300}" ] &&
        ! awk -v limit="${QUIET_LOAD:-1}" '{ exit !($1 < limit) }' /proc/loadavg; do
        sleep 5
        waited=$((waited + 5))
    done
}

# prepare PAYLOAD [MKSQUASHFS OPTION...]: an AppRun that exits at once
# (unless the payload has one), the image of the payload and the installers
# of it; then waits for quiet.
prepare() {
    folder="$1"
    shift
    if [ ! -e "$folder/AppRun" ]; then
        printf '#!/bin/sh\nexit 0\n' > "$folder/AppRun"
        chmod 755 -- "$folder/AppRun"
    fi
    rm -f -- "$work/image.sqfs"
    mksquashfs "$folder" "$work/image.sqfs" -comp xz -noappend -quiet -no-progress "$@" >/dev/null
    make_installer "$runtime" new.installer
    [ -z "$old_runtime" ] || make_installer "$old_runtime" old.installer
    wait_for_quiet
}

# compare LABEL PAYLOAD [MKSQUASHFS OPTION...]: makes installers of the
# payload and times them against unsquashfs.
compare() {
    label="$1"
    shift
    prepare "$@"
    offset="$(stat -c %s -- "$runtime")"
    echo "== $label: $(du -sh --apparent-size -- "$folder" | cut -f1) apparent, $(find "$folder" | wc -l) entries;" \
        "image $(stat -c %s -- "$work/image.sqfs") bytes; $(nproc) processors; load at start:$(cut -d' ' -f1-3 /proc/loadavg | sed 's/^/ /')"

    # The contenders take turns, so that a change in the machine's load
    # falls on all of them alike. A command substitution's failure is seen
    # only by checking it: bash does not stop in it under set -e.
    ours=""; unsquash=""; ours_one=""; old=""; old_one=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        ms="$(time_ms "the runtime" env TMPDIR="$work/tmp" "$work/new.installer")" || exit 1
        ours="$ours $ms"
        ms="$(time_ms unsquashfs sh -c 'unsquashfs -o "$1" -d "$2" "$3" && rm -rf -- "$2"' sh "$offset" "$work/out" "$work/new.installer")" || exit 1
        unsquash="$unsquash $ms"
        ms="$(time_ms "the runtime on one processor" env TMPDIR="$work/tmp" taskset -c 0 "$work/new.installer")" || exit 1
        ours_one="$ours_one $ms"
        if [ -n "$old_runtime" ]; then
            ms="$(time_ms "the older runtime" env TMPDIR="$work/tmp" "$work/old.installer")" || exit 1
            old="$old $ms"
            ms="$(time_ms "the older runtime on one processor" env TMPDIR="$work/tmp" taskset -c 0 "$work/old.installer")" || exit 1
            old_one="$old_one $ms"
        fi
        i=$((i + 1))
    done
    # shellcheck disable=SC2086
    ours="$(median $ours)"
    # shellcheck disable=SC2086
    unsquash="$(median $unsquash)"
    # shellcheck disable=SC2086
    ours_one="$(median $ours_one)"
    rss="$(peak_kib "the runtime, measuring its memory," "$work/new.installer")" || exit 1
    rss_one="$(peak_kib "the runtime on one processor, measuring its memory," "$work/new.installer" taskset -c 0)" || exit 1

    echo "runtime (unpack, run AppRun, remove):        ${ours} ms, peak RSS ${rss} KiB"
    echo "unsquashfs (all processors), then rm -rf:    ${unsquash} ms"
    echo "runtime on one processor:                    ${ours_one} ms, peak RSS ${rss_one} KiB"
    awk -v o="$ours" -v u="$unsquash" 'BEGIN { printf "ratio runtime / (unsquashfs + rm -rf): %.2f\n", o / u }'
    if [ -n "$old_runtime" ]; then
        # shellcheck disable=SC2086
        old="$(median $old)"
        # shellcheck disable=SC2086
        old_one="$(median $old_one)"
        echo "older runtime:                               ${old} ms"
        echo "older runtime on one processor:              ${old_one} ms"
        awk -v o="$ours" -v p="$old" -v s="$ours_one" -v q="$old_one" 'BEGIN {
            printf "ratio runtime / older runtime: %.2f; on one processor: %.2f\n", o / p, s / q
        }'
    fi
}

# fallback_memory PAYLOAD: the runtime's peak RSS with few descriptors and
# with the usual limit, each run in turn with the older runtime's when given.
fallback_memory() {
    prepare "$1" -b 1048576 -always-use-fragments
    echo "== duplicated files, 1 MiB blocks, tails in fragments: image $(stat -c %s -- "$work/image.sqfs") bytes;" \
        "$(nproc) processors; load at start:$(cut -d' ' -f1-3 /proc/loadavg | sed 's/^/ /')"
    for limit in 20 1024; do
        rss="$(peak_kib "the runtime at $limit open files" "$work/new.installer" sh -c 'ulimit -n "$1" && exec "$2"' sh "$limit")" || exit 1
        echo "runtime, soft limit of $limit open files:       peak RSS ${rss} KiB"
        if [ -n "$old_runtime" ]; then
            rss="$(peak_kib "the older runtime at $limit open files" "$work/old.installer" sh -c 'ulimit -n "$1" && exec "$2"' sh "$limit")" || exit 1
            echo "older runtime, soft limit of $limit open files: peak RSS ${rss} KiB"
        fi
    done
}

# width_limits PAYLOAD: median start times at a soft open-file limit of 11
# and of 1024, the limits and the runtimes taking turns.
width_limits() {
    prepare "$1"
    echo "== 8,000 folders of one folder each, eight folders down, made by AppRun: image $(stat -c %s -- "$work/image.sqfs") bytes;" \
        "$(nproc) processors; load at start:$(cut -d' ' -f1-3 /proc/loadavg | sed 's/^/ /')"
    # The AppRun's shell moves the script it reads to descriptor 10 or above,
    # so that one must be free; the AppRun raises its own limit.
    limited='exec 10>&-; ulimit -Sn "$1" && exec "$2"'
    ours_11=""; ours_1024=""; old_11=""; old_1024=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        for limit in 11 1024; do
            ms="$(time_ms "the runtime at $limit open files" env TMPDIR="$work/tmp" bash -c "$limited" sh "$limit" "$work/new.installer")" || exit 1
            eval "ours_$limit=\"\$ours_$limit $ms\""
            if [ -n "$old_runtime" ]; then
                ms="$(time_ms "the older runtime at $limit open files" env TMPDIR="$work/tmp" bash -c "$limited" sh "$limit" "$work/old.installer")" || exit 1
                eval "old_$limit=\"\$old_$limit $ms\""
            fi
        done
        i=$((i + 1))
    done
    # shellcheck disable=SC2086
    echo "runtime, soft limit of 11 open files:         $(median $ours_11) ms"
    # shellcheck disable=SC2086
    echo "runtime, soft limit of 1024 open files:       $(median $ours_1024) ms"
    if [ -n "$old_runtime" ]; then
        # shellcheck disable=SC2086
        echo "older runtime, soft limit of 11 open files:   $(median $old_11) ms"
        # shellcheck disable=SC2086
        echo "older runtime, soft limit of 1024 open files: $(median $old_1024) ms"
    fi
}

for tree in $trees; do
    payload="$work/payload-$tree"
    mkdir -p -- "$payload"
    case "$tree" in
    doc)
        cp -a -- /usr/share/doc/. "$payload/" 2>/dev/null || true
        compare "/usr/share/doc" "$payload"
        ;;
    small)
        # 200 folders of 100 text files of 100 to 4,000 bytes each.
        awk -v root="$payload" 'BEGIN {
            srand(7)
            for (d = 0; d < 200; d++) {
                folder = sprintf("%s/folder-%03d", root, d)
                system("mkdir -p -- \"" folder "\"")
                for (f = 0; f < 100; f++) {
                    name = sprintf("%s/file-%03d.txt", folder, f)
                    lines = 1 + int(rand() * 50)
                    for (l = 0; l < lines; l++)
                        printf "line %d of file %d in folder %d: %d\n", l, f, d, int(rand() * 1000000) > name
                    close(name)
                }
            }
        }'
        compare "20,000 small text files in 200 folders" "$payload"
        ;;
    libs)
        # The largest shared libraries, biggest first, until about 600 MB.
        find /usr/lib/x86_64-linux-gnu -type f -name '*.so*' -printf '%s %P\n' | sort -rn \
            | awk '{ total += $1; if (total > 600 * 1000 * 1000) exit; sub(/^[0-9]+ /, ""); print }' \
            | while IFS= read -r library; do
                mkdir -p -- "$payload/$(dirname -- "$library")"
                cp -- "/usr/lib/x86_64-linux-gnu/$library" "$payload/$library"
            done
        compare "largest shared libraries" "$payload"
        ;;
    sparse)
        # Four files of 1 GiB, holes but for their last block.
        for n in 1 2 3 4; do
            printf 'tail %s\n' "$n" | dd of="$payload/disk$n.img" bs=1 seek=$(( (1 << 30) - 16 )) conv=notrunc status=none
        done
        compare "sparse files, 4 KiB blocks" "$payload" -b 4096
        ;;
    fallback)
        # a/ 100 files of 1 MiB and 600,000 bytes of noise, b/ the same again.
        mkdir -p -- "$payload/a" "$payload/b"
        n=100
        while [ "$n" -lt 200 ]; do
            head -c 1648576 /dev/urandom > "$payload/a/file-$n"
            cp -- "$payload/a/file-$n" "$payload/b/file-$n"
            n=$((n + 1))
        done
        fallback_memory "$payload"
        ;;
    width)
        printf '#!/bin/sh\nset -eu\nulimit -Sn 1024\ncd -- "$APPDIR"\nseq -f %s 0 7999 | xargs mkdir -p --\n' \
            "'a/b/c/d/e/f/g/h/%04g/e'" > "$payload/AppRun"
        chmod 755 -- "$payload/AppRun"
        width_limits "$payload"
        ;;
    *)
        echo "unknown tree: $tree" >&2
        exit 2
        ;;
    esac
    rm -rf -- "$payload"
done
