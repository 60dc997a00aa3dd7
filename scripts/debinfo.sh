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

# One dpkg-deb run for all three fields: it costs far more than the parsing.
# It prints "Name: value" for each field present, continuation lines begin
# with white space, and a file that is no package makes it fail.
info=$(dpkg-deb -f -- "$deb" Package Pre-Depends Depends 2>/dev/null) || exit 1

name=""
predepends=""
depends=""
current=""
# A value's lines are joined by one space, as one-field dpkg-deb output
# joined with tr would be; the text is only ever copied, never expanded.
while IFS= read -r line; do
    case "$line" in
    Package:*)
        current=name
        name="${line#*:}"
        ;;
    Pre-Depends:*)
        current=predepends
        predepends="${line#*:}"
        ;;
    Depends:*)
        current=depends
        depends="${line#*:}"
        ;;
    [\ \	]*)
        case "$current" in
        name) name="$name $line" ;;
        predepends) predepends="$predepends $line" ;;
        depends) depends="$depends $line" ;;
        esac
        ;;
    *)
        current=""
        ;;
    esac
done <<END_OF_FIELDS
$info
END_OF_FIELDS

# Leading and trailing spaces off, the way the output has always been.
trim() {
    value="$1"
    while :; do
        case "$value" in
        ' '*) value="${value# }" ;;
        *' ') value="${value% }" ;;
        *) break ;;
        esac
    done
    printf '%s' "$value"
}
name=$(trim "$name")
predepends=$(trim "$predepends")
depends=$(trim "$depends")

if [ -z "$name" ]; then
    exit 1
fi
if [ -n "$predepends" ] && [ -n "$depends" ]; then
    depends="$predepends, $depends"
elif [ -n "$predepends" ]; then
    depends="$predepends"
fi
printf 'Package: %s\nDepends: %s\n' "$name" "$depends"
