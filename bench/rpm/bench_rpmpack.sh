#!/bin/sh
# rpmpack.sh against rpmbuild alone on the same folder, in two cases: 5,000
# entries, a third of them with odd names (blanks, "%", quotes, brackets,
# braces, commas, non-ASCII), and 10,000 names with blanks in one folder.
# rpmbuild alone packs each from a one-line %files, so the difference is
# what the script adds: its checks, the copy, the escaping and the list of
# entries. The two commands alternate; the median times and their ratio are
# printed, with the load before and after each case.
# Usage: bench_rpmpack.sh RPMPACK_SH [RUNS]
set -eu

rpmpack="${1:?usage: bench_rpmpack.sh RPMPACK_SH [RUNS]}"
runs="${2:-5}"

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT INT TERM

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Seconds of one run, which must succeed.
seconds() {
    start="$(date +%s.%N)"
    "$@" >/dev/null 2>"$work/errors" || {
        echo "bench_rpmpack.sh: failed: $*" >&2
        tail -n 20 -- "$work/errors" >&2
        exit 1
    }
    end="$(date +%s.%N)"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

# 50 folders of 99 files each, and the folders themselves: 5,000 entries;
# every third entry has an odd name.
mixed="$work/mixed"
awk -v root="$mixed/opt/bench" 'BEGIN {
    for (d = 0; d < 50; d++) {
        folder = sprintf(d % 3 == 0 ? "%s/odd dir %%{%02d}, [x]" : "%s/dir%02d", root, d)
        print "d" folder
        for (f = 0; f < 99; f++)
            print "f" sprintf((d * 99 + f) % 3 == 0 ? "%s/ic\303\264ne %%(%04d) \"q\" \047q\047 {a,b}*.png" : "%s/icon-%04d.png", folder, f)
    }
}' | while IFS= read -r line; do
    case $line in
    d*) mkdir -p -- "${line#d}" ;;
    *) : >"${line#f}" ;;
    esac
done

# 10,000 files in one folder, each name with blanks.
blanks="$work/blanks"
mkdir -p -- "$blanks/opt/bench/one folder"
(cd -- "$blanks/opt/bench/one folder" && awk 'BEGIN { for (i = 0; i < 10000; i++) printf "name %05d with blanks.txt\n", i }' |
    xargs -d '\n' touch --)

ref="$work/ref"
mkdir -p -- "$ref"
# shellcheck disable=SC2016
printf '%s\n' '%global debug_package %{nil}' '%global _build_id_links none' '%global __spec_install_post %{nil}' \
    '%global _rpmfilename package.rpm' 'Name: bench' 'Version: 1' 'Release: 1' 'Summary: s' 'License: none' \
    'BuildArch: noarch' 'AutoReqProv: no' '%description' 'd' '%install' \
    'cp -a -- "$BENCH_APP"/. "$RPM_BUILD_ROOT"/' '%files' '/opt/bench' >"$ref/bench.spec"

# One case: the folder and a caption.
bench() {
    app=$1
    export BENCH_APP="$app"
    entries="$(cd -- "$app" && find opt/bench -mindepth 1 | wc -l)"
    echo "$2: $entries entries, $runs runs each"
    echo "  load before: $(uptime)"
    : >"$work/ours.txt"
    : >"$work/alone.txt"
    i=0
    while [ "$i" -lt "$runs" ]; do
        seconds "$rpmpack" "$app" bench 1 1 noarch none 'none <none@example.com>' example.com 'd\n' >>"$work/ours.txt"
        rm -f -- "$work/bench-1-1.noarch.rpm"
        rm -rf -- "$ref/BUILD" "$ref/BUILDROOT" "$ref/RPMS" "$ref/SRPMS"
        seconds rpmbuild -bb --nodeps --define "_topdir $ref" --define "_tmppath $ref" -- "$ref/bench.spec" >>"$work/alone.txt"
        i=$((i + 1))
    done
    echo "  load after:  $(uptime)"
    ours="$(median <"$work/ours.txt")"
    alone="$(median <"$work/alone.txt")"
    echo "  rpmpack.sh     $(tr '\n' ' ' <"$work/ours.txt")s, median $ours s"
    echo "  rpmbuild alone $(tr '\n' ' ' <"$work/alone.txt")s, median $alone s"
    echo "  ratio $(awk -v a="$ours" -v b="$alone" 'BEGIN { printf "%.2f", a / b }')"
}

bench "$mixed" "mixed names in 50 folders"
bench "$blanks" "names with blanks in one folder"
