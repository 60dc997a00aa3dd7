#!/bin/sh
# Runs elf_closure over every ELF program and library in a folder (default
# /usr/bin) that has no RPATH or RUNPATH, runs the dynamic loader's --list over
# the same files, and prints how many files' library sets differ (compared as
# real paths, the vDSO aside) and how much faster elf_closure was.
# Usage: bench/elf/closure_vs_loader.sh BUILD_DIR/bench/elf/elf_closure [FOLDER]
set -eu
closure="${1:?usage: closure_vs_loader.sh PATH_TO_elf_closure [FOLDER]}"
folder="${2:-/usr/bin}"
loader=/lib64/ld-linux-x86-64.so.2
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

find "$folder" -maxdepth 1 -type f -print | sort >"$work/all"
# /dev/null first so that readelf always names each file it reports on.
xargs -d '\n' readelf -hdW -- /dev/null <"$work/all" 2>/dev/null | awk '
    /^File: / { if (file != "" && elf && !rpath) print file; file = substr($0, 7); elf = 0; rpath = 0; next }
    /^ *Type: *(EXEC|DYN)/ { elf = 1 }
    /\((RPATH|RUNPATH)\)/ { rpath = 1 }
    END { if (file != "" && elf && !rpath) print file }' >"$work/files"
count=$(wc -l <"$work/files")

now() { date +%s.%N; }

start=$(now)
xargs -d '\n' "$closure" <"$work/files" >"$work/ours.raw" 2>/dev/null
ours_time=$(awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')

start=$(now)
while IFS= read -r file; do
    printf '%s:\n' "$file"
    "$loader" --list "$file" 2>/dev/null || true
done <"$work/files" >"$work/loader.raw"
loader_time=$(awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')

# One "file<TAB>library" line per library, paths made real, vDSO dropped.
pairs() {
    awk -v files="$work/files" '
        BEGIN { while ((getline f < files) > 0) known[f ":"] = 1 }
        known[$0] { file = substr($0, 1, length($0) - 1); next }
        file == "" { next }
        /^\t.* => not found/ { sub(/^\t/, ""); sub(/ => not found.*/, ""); print file "\t" $0 "(未找到)"; next }
        /^\t.* => \// { sub(/^.* => /, ""); sub(/ \(0x[0-9a-f]*\)$/, ""); print file "\t" $0; next }
        /^\t\// { sub(/^\t/, ""); sub(/ \(0x[0-9a-f]*\)$/, ""); print file "\t" $0; next }
        /^\t[^\/].*\(未找到\)$/ { sub(/^\t/, ""); print file "\t" $0 }
    ' "$1"
}
pairs "$work/ours.raw" >"$work/ours.pairs"
pairs "$work/loader.raw" >"$work/loader.pairs"

cut -f2 "$work/ours.pairs" "$work/loader.pairs" | grep '^/' | sort -u >"$work/paths"
xargs -d '\n' realpath -m -- <"$work/paths" | paste "$work/paths" - >"$work/real"
normalise() {
    awk -F '\t' -v map="$work/real" '
        BEGIN { while ((getline line < map) > 0) { split(line, p, "\t"); real[p[1]] = p[2] } }
        { lib = ($2 in real) ? real[$2] : $2; print $1 "\t" lib }' "$1" | sort -u
}
normalise "$work/ours.pairs" >"$work/ours.sorted"
normalise "$work/loader.pairs" >"$work/loader.sorted"
differ=$(comm -3 "$work/ours.sorted" "$work/loader.sorted" | sed 's/^\t//' | cut -f1 | sort -u | wc -l)

echo "files compared: $count"
echo "files whose library sets differ: $differ"
comm -3 "$work/ours.sorted" "$work/loader.sorted" | head -20
echo "elf_closure: ${ours_time}s  loader: ${loader_time}s"
awk -v l="$loader_time" -v o="$ours_time" 'BEGIN { printf "speed-up: %.1fx\n", l / o }'
