#!/bin/sh
# Prints the package name and the dependencies of one .deb file for
# corvane-gui's dependency ordering:
#   Package: NAME
#   Depends: VALUE        (Pre-Depends first, then Depends, in one value)
# Everything read from the package is printed as data and never evaluated.
# Exit status 0 only when the file is a package with a name.
set -eu

if [ "$#" -ne 1 ]; then
    exit 2
fi
deb="$1"

# One field's value on one line; dpkg-deb prints nothing for a missing field.
field() {
    dpkg-deb -f -- "$deb" "$1" 2>/dev/null | tr '\n' ' ' | sed -e 's/^ *//' -e 's/ *$//'
}

# A file that is no package makes dpkg-deb fail here.
dpkg-deb -f -- "$deb" Package >/dev/null 2>&1 || exit 1
name=$(field Package)
if [ -z "$name" ]; then
    exit 1
fi
predepends=$(field Pre-Depends)
depends=$(field Depends)
if [ -n "$predepends" ] && [ -n "$depends" ]; then
    depends="$predepends, $depends"
elif [ -n "$predepends" ]; then
    depends="$predepends"
fi
printf 'Package: %s\nDepends: %s\n' "$name" "$depends"
