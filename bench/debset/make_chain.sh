#!/bin/sh
# make_chain.sh DIR COUNT: COUNT made-up packages chainNNNN, each depending on
# the one before, for deb_order. Prints the .deb paths in reverse order.
set -eu
dir="$1"
count="$2"
mkdir -p -- "$dir"
i=0
while [ "$i" -lt "$count" ]; do
    name=$(printf 'chain%04d' "$i")
    tree="$dir/tree-$name"
    mkdir -p -- "$tree/DEBIAN"
    {
        printf 'Package: %s\nVersion: 1.0\nArchitecture: all\n' "$name"
        printf 'Maintainer: Bench <none@example.com>\nDescription: bench package\n'
        if [ "$i" -gt 0 ]; then
            printf 'Depends: %s (>= 1.0)\n' "$(printf 'chain%04d' "$((i - 1))")"
        fi
    } > "$tree/DEBIAN/control"
    dpkg-deb --root-owner-group -b -- "$tree" "$dir/$name.deb" > /dev/null
    rm -rf -- "$tree"
    i=$((i + 1))
done
ls -- "$dir"/chain*.deb | sort -r
