#!/bin/sh
# Times the pelf command (the adapter, which runs /usr/bin/patchelf) against
# patchelf run directly, on copies of up to COUNT ELF programs from /usr/bin:
# one print run and one set run per file. The outputs and the rewritten files
# must be the same both ways; the script says how many differ and what the
# adapter costs per call.
# Usage: bench/pelf/pelf_vs_patchelf.sh BUILD_DIR/bench/pelf/pelf [COUNT]
set -eu
pelf="${1:?usage: pelf_vs_patchelf.sh PATH_TO_pelf [COUNT]}"
count="${2:-200}"
patchelf=/usr/bin/patchelf
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

mkdir -- "$work/ours" "$work/theirs"
find /usr/bin -maxdepth 1 -type f -size -2M -print | sort | while IFS= read -r file; do
    if readelf -dW -- "$file" 2>/dev/null | grep -q '(NEEDED)'; then
        printf '%s\n' "$file"
    fi
done | head -n "$count" >"$work/files"
n=0
while IFS= read -r file; do
    n=$((n + 1))
    cp -- "$file" "$work/ours/$n"
    cp -- "$file" "$work/theirs/$n"
done <"$work/files"

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }

start=$(now)
i=1; while [ "$i" -le "$n" ]; do "$pelf" --print-rpath "$work/ours/$i"; i=$((i + 1)); done >"$work/ours.print"
ours_print=$(elapsed "$start")
start=$(now)
i=1; while [ "$i" -le "$n" ]; do "$patchelf" --print-rpath "$work/theirs/$i"; i=$((i + 1)); done >"$work/theirs.print"
theirs_print=$(elapsed "$start")

start=$(now)
i=1; while [ "$i" -le "$n" ]; do
    "$pelf" --force-rpath --set-rpath '$ORIGIN/lib:/opt/app/lib' "$work/ours/$i"; i=$((i + 1))
done
ours_set=$(elapsed "$start")
start=$(now)
i=1; while [ "$i" -le "$n" ]; do
    "$patchelf" --force-rpath --set-rpath '$ORIGIN/lib:/opt/app/lib' "$work/theirs/$i"; i=$((i + 1))
done
theirs_set=$(elapsed "$start")

differ=0
i=1; while [ "$i" -le "$n" ]; do
    cmp -s -- "$work/ours/$i" "$work/theirs/$i" || differ=$((differ + 1))
    i=$((i + 1))
done
cmp -s -- "$work/ours.print" "$work/theirs.print" || differ=$((differ + 1))

printf 'files: %s, differing results: %s\n' "$n" "$differ"
printf 'print: pelf %ss, patchelf %ss\n' "$ours_print" "$theirs_print"
printf 'set:   pelf %ss, patchelf %ss\n' "$ours_set" "$theirs_set"
awk -v a="$ours_print" -v b="$theirs_print" -v c="$ours_set" -v d="$theirs_set" -v n="$n" \
    'BEGIN { if (n > 0) printf "adapter cost per call: %.2f ms\n", ((a - b) + (c - d)) * 1000 / (2 * n) }'
