#!/bin/sh
# Builds an .rpm from a prepared folder, for corvane-gui's .rpm maker.
#
#   rpmpack.sh APPDIR NAME VERSION RELEASE ARCH VENDOR PACKAGER URL DESCRIPTION
#
# APPDIR is the package's root: its contents are packaged as they are, owned
# by root, except a DEBIAN folder at its top, which the .deb maker writes
# there. The package owns every file and only the folders the application
# brings, each with mode 0755; folders of the standard layout (/usr, /usr/bin,
# /etc, /usr/lib/systemd/system, ...) belong to the system's own packages.
# DESCRIPTION holds its lines joined by the two characters "\n".
# The package is written to the folder that holds APPDIR when that is
# writable, else to /tmp, as NAME-VERSION-RELEASE.ARCH.rpm; the exit status
# is 0 only when that file was written. Every failure ends in a line of the
# script's own on standard error.
#
# No text given here may change what rpmbuild does: version, release and
# architecture use only characters rpm takes as they are, every "%" and "\"
# of a text is escaped, a description line rpm would read as a directive
# gets an invisible mark in front, file names are matched, never parsed as
# spec syntax, and single-line values may not hold a line break. rpmbuild
# sees none of the paths given here, not even TMPDIR's, as spec text.
set -eu

top=
partial=
child=
said=
fail() {
    said=1
    printf 'rpmpack.sh: %s\n' "$*" >&2
    exit 1
}
# Also a command that stops the script through set -e, or a signal, leaves a
# line of the script's own, after the clean-up: the command's own message, if
# any, may be in another language and does not say what the script was doing.
finish() {
    status=$?
    if [ -n "$child" ]; then
        kill "$child" 2>/dev/null || :
        wait "$child" 2>/dev/null || :
    fi
    [ -z "$partial" ] || rm -f -- "$partial"
    [ -z "$top" ] || rm -rf -- "$top"
    if [ "$status" -ne 0 ] && [ -z "$said" ]; then
        printf 'rpmpack.sh: 生成rpm包失败，返回码：%s\n' "$status" >&2
    fi
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

[ "$#" -eq 9 ] || fail "需要9个参数，收到了$#个"
appdir=$1 name=$2 version=$3 release=$4 arch=$5 vendor=$6 packager=$7 url=$8 description=$9

newline='
'
for value in "$name" "$version" "$release" "$arch" "$vendor" "$packager" "$url"; do
    case $value in
    *"$newline"* | *"$(printf '\r')"*) fail "单行字段不能包含换行符：$value" ;;
    esac
done
# rpm takes the web address as one word only, and fails on it late.
case $url in
*[[:space:]]*) fail "网址不能包含空白字符：$url" ;;
esac
case $name in
'' | *[!a-z0-9+-]*) fail "应用软件名必需由[a-z][0-9]+-字符构成：$name" ;;
esac
for value in "$version" "$release"; do
    case $value in
    *-*) fail "版本号和发布序列号不能包含-字符：$value" ;;
    esac
done
# These form the file name, so they may not name another folder.
for value in "$version" "$release" "$arch"; do
    case $value in
    '' | */*) fail "版本号、发布序列号和架构不能为空，也不能包含/字符：$value" ;;
    esac
done
# rpm expands these again after the spec is read (in the build root's path,
# for one), so no escape holds there: they keep to the characters rpm itself
# allows in them, none of which means anything to its macros.
case $version in
*[!A-Za-z0-9._+~^]*) fail "版本号只能由字母、数字和._+~^字符构成：$version" ;;
esac
case $release in
*[!A-Za-z0-9._+~^]*) fail "发布序列号只能由字母、数字和._+~^字符构成：$release" ;;
esac
case $arch in
*[!A-Za-z0-9_]*) fail "架构只能由字母、数字和_字符构成：$arch" ;;
esac

[ -d "$appdir" ] || fail "不是目录：$appdir"
appdir=$(cd -- "$appdir" && pwd -P) || fail "无法进入应用软件目录：$appdir"
command -v rpmbuild >/dev/null 2>&1 || fail "找不到rpmbuild（Debian软件包rpm）"

outdir=$(dirname -- "$appdir")
if [ ! -w "$outdir" ]; then
    outdir=/tmp
    [ -w "$outdir" ] || fail "应用软件目录的父目录和/tmp都不可写"
fi
target="$outdir/$name-$version-$release.$arch.rpm"

# The folders of the standard layout, as one extended regular expression.
# They belong to the system's packages (filesystem and its kin), often with
# other modes; owning them makes rpm refuse the package and lets erasing it
# take them.
size='([0-9]+x[0-9]+(@[0-9]+x?)?|scalable|symbolic)'
context='(actions|animations|apps|categories|devices|emblems|emotes|filesystems|intl|mimetypes|places|status|stock)'
stock='(chart|code|data|form|image|io|media|navigation|net|object|table|text)'
locale='[a-z][a-z][a-z]?(_[A-Za-z0-9]+)?([.][A-Za-z0-9-]+)?(@[A-Za-z]+)?'
section='man([0-9][a-z]*|n|l)'
usr='/usr(/local)?'
standard_dirs=
for layout in \
    '/(bin|boot|dev|etc|home|lib|lib64|media|mnt|opt|root|run|sbin|srv|tmp|usr|var)' \
    "$usr(/(bin|games|include|lib|lib64|libexec|local|sbin|share|src))?" \
    '/usr/local/(etc|man)' \
    "$usr/share/(applications|doc|icons|locale|man|pixmaps)" \
    "$usr/share/(metainfo|mime|mime/packages|dbus-1|dbus-1/services|bash-completion|bash-completion/completions)" \
    "$usr/lib/(systemd|systemd/(system|user)|udev|udev/rules\.d)" \
    "$usr/share/icons/hicolor(/$size(/$context|/stock/$stock)?)?" \
    "$usr/share/man/$locale" \
    "$usr/share/man(/$locale)?/$section" \
    "$usr/share/locale/$locale(/LC_MESSAGES)?" \
    '/var/(cache|lib|local|lock|log|mail|opt|run|spool|tmp)' \
    '/etc/(X11|xdg|xdg/autostart|opt|sgml|xml|skel|default|sysconfig|profile\.d|ld\.so\.conf\.d)' \
    '/etc/(bash_completion\.d|cron\.d|cron\.(hourly|daily|weekly|monthly)|logrotate\.d|sudoers\.d)' \
    '/etc/(modprobe\.d|modules-load\.d|sysctl\.d|tmpfiles\.d|security|security/limits\.d|pki)' \
    '/etc/(systemd|systemd/(system|user)|udev|udev/rules\.d|dbus-1|dbus-1/(system|session)\.d)' \
    '/etc/(fonts|fonts/conf\.d|init\.d|rc\.d)'; do
    standard_dirs="$standard_dirs${standard_dirs:+|}$layout"
done

# Reads the folder's entries, each as its kind ("d" for a folder) and its
# path, NUL-terminated, folders first and each kind sorted; writes the
# %files lines, or only a refusal and exits with 3. One pass, whatever the
# number of entries.
#
# rpm names files by patterns, so a name with a line break cannot be given,
# and it refuses a tab, a carriage return, another control byte or a name
# that is not UTF-8 only after the whole folder was copied.
#
# A path becomes a %files entry in double quotes. rpm expands macros in these
# entries more than once, splits them at blanks and quotes, reads entries with
# glob characters as patterns after its own quote and backslash processing,
# and expands braces with no way to escape them. So every such character, and
# "%", becomes "?": the entry is then a pattern that matches the file.
#
# rpm reads such a pattern as glob(3) does: byte by byte, "?" matching
# neither "/" nor a leading "." but matching the second "." of "..". An entry
# that also matches another entry of the build root gives the package that
# entry as well, a whole folder with everything in it; a folder's entry takes
# the other folders it matches; a name of "." and one such character takes
# the folder above, and the build root's own path with it. Such a name is
# refused. A match differs from its pattern only in the characters of one
# name, so only the names of one folder and of one length are compared; a
# folder whose pattern matched another folder has been refused before the
# names inside it are compared.
# shellcheck disable=SC2016
list_program='
function refuse(message) {
    print message
    refused = 1
    exit 3
}
function masked(name, positions,    count, at, i) {
    count = split(positions, at, " ")
    for (i = 1; i <= count; i++) {
        if (at[i] == 1 && substr(name, 1, 1) == ".")
            return ""
        name = substr(name, 1, at[i] - 1) "?" substr(name, at[i] + 1)
    }
    return name
}
# Counts, once per folder, name length and set of pattern positions, the
# names that read the same with those positions masked.
function count_shape(bucket, positions,    i, j, key) {
    counted[bucket, positions] = 1
    for (i = 1; i <= members[bucket]; i++) {
        j = member[bucket, i]
        key = masked(base[j], positions)
        if (key == "")
            continue
        all[bucket, positions, key]++
        if (kind[j] == "d")
            dirs[bucket, positions, key]++
    }
}
BEGIN {
    RS = "\0"
    marks = "[]\\[ \"\047\\\\,{}*?%]"
    utf8 = "^([\001-\177]|[\302-\337][\200-\277]|\340[\240-\277][\200-\277]|[\341-\354\356\357][\200-\277][\200-\277]|\355[\200-\237][\200-\277]|\360[\220-\277][\200-\277][\200-\277]|[\361-\363][\200-\277][\200-\277][\200-\277]|\364[\200-\217][\200-\277][\200-\277])*$"
    standard = "^(" ENVIRON["RPMPACK_STANDARD_DIRS"] ")$"
    clash = "应用软件目录里有文件的名字在rpm里还会匹配别的文件或目录，rpm无法打包："
}
{
    path = "/" substr($0, 2)
    if (path ~ /\t/)
        refuse("应用软件目录里有名字包含制表符的文件，rpm无法打包")
    if (path ~ /\r/)
        refuse("应用软件目录里有名字包含回车符的文件，rpm无法打包")
    if (path ~ /\n/)
        refuse("应用软件目录里有名字包含换行符的文件，rpm无法打包")
    if (path ~ /[\001-\037\177]/)
        refuse("应用软件目录里有名字包含控制字符的文件，rpm无法打包")
    if (path !~ utf8)
        refuse("应用软件目录里有名字不是UTF-8编码的文件，rpm无法打包")
    n++
    entry[n] = path
    kind[n] = substr($0, 1, 1) == "d" ? "d" : "f"
    slash = length(path)
    while (substr(path, slash, 1) != "/")
        slash--
    base[n] = substr(path, slash + 1)
    # No name holds a control byte by now.
    bucket = substr(path, 1, slash) "\001" length(base[n])
    members[bucket]++
    member[bucket, members[bucket]] = n
    in_bucket[n] = bucket
    if (base[n] ~ marks) {
        positions = ""
        for (i = 1; i <= length(base[n]); i++)
            if (substr(base[n], i, 1) ~ marks)
                positions = positions " " i
        shape[n] = positions
    }
}
END {
    if (refused)
        exit 3
    for (i = 1; i <= n; i++) {
        if (!(i in shape))
            continue
        if (length(base[i]) == 2 && substr(base[i], 1, 1) == ".")
            refuse(clash entry[i])
        bucket = in_bucket[i]
        if (!((bucket, shape[i]) in counted))
            count_shape(bucket, shape[i])
        key = masked(base[i], shape[i])
        if ((kind[i] == "d" ? dirs[bucket, shape[i], key] : all[bucket, shape[i], key]) > 1)
            refuse(clash entry[i])
    }
    for (i = 1; i <= n; i++) {
        pattern = entry[i]
        gsub(marks, "?", pattern)
        # Every package that brings a folder gives it the same mode, the
        # one the distribution gives its own (%defattr); rpm refuses a
        # package whose folder differs from one another package owns.
        if (kind[i] != "d")
            print "\"" pattern "\""
        else if (entry[i] !~ standard)
            print "%dir \"" pattern "\""
    }
}
'

# The description as spec text, one line for each of its lines. rpm expands
# each line once and then reads it, after any blanks, as a comment, a
# condition or an %include, and without blanks as a section head; such a
# line gets a zero-width space in front, which it shows as nothing.
# shellcheck disable=SC2016
description_program='
function spec_line(line,    text) {
    text = line
    gsub(/%/, "%%", text)
    gsub(/\\/, "\\\\%{nil}", text)
    if (line ~ /^[ \t\v\f\r]*(#|%include([ \t]|$)|%(if|elif)[a-z]*([ \t]|$)|%(else|endif)([^A-Za-z]|$))/ \
        || line ~ /^%[A-Za-z_]+([ \t\v\f\r]|$)/)
        text = "\342\200\213" text
    print text
}
{
    count = split($0, lines, /\\n/)
    for (i = 1; i <= count; i++)
        spec_line(lines[i])
}
'

# A single-line value as spec text, which rpm expands once: "%" and "\"
# stand for themselves, and a "\" can neither join the next line nor hide
# a "%" from rpm's reading of braces.
spec_text() {
    printf '%s' "$1" | LC_ALL=C sed -e 's/%/%%/g' -e 's/\\/\\%{nil}/g'
}

top=$(mktemp -d) || fail "无法创建临时目录"
mkdir -- "$top/tmp"
# rpmbuild reads the paths it is given, and its scripts take them into
# shell text, so TMPDIR's path could run code there: rpmbuild reaches the
# temporary folder only through this process's descriptor of it, a path of
# plain characters. rpm's own temporary files go there too.
exec 9<"$top"
build=/proc/$$/fd/9
[ -d "$build/tmp" ] || fail "无法创建临时目录"

(cd -- "$appdir" && find . -mindepth 1 -path ./DEBIAN -prune -o -printf '%y%P\0') >"$top/entries"
LC_ALL=C sort -z -o "$top/entries" -- "$top/entries"
status=0
RPMPACK_STANDARD_DIRS=$standard_dirs LC_ALL=C awk -- "$list_program" <"$top/entries" >"$top/files" || status=$?
[ "$status" -ne 3 ] || fail "$(cat -- "$top/files")"
[ "$status" -eq 0 ] || exit "$status"

spec="$top/package.spec"
summary=$(printf '%s\n' "$description" | awk '{ gsub(/\\n/, "\n"); print }' | sed -n '/[^[:space:]]/{p;q;}')
[ -n "$summary" ] || summary=$name
summary_text=$(spec_text "$summary")
vendor_text=$(spec_text "$vendor")
packager_text=$(spec_text "$packager")
url_text=$(spec_text "$url")
{
    printf '%s\n' \
        '%global debug_package %{nil}' \
        '%global _build_id_links none' \
        '%global __spec_install_post %{nil}' \
        '%global _binaries_in_noarch_packages_terminate_build 0' \
        '%global _rpmfilename package.rpm'
    printf 'Name: %s\n' "$name"
    printf 'Version: %s\n' "$version"
    printf 'Release: %s\n' "$release"
    printf 'Summary: %s\n' "$summary_text"
    printf 'License: %s\n' 'none'
    printf 'Vendor: %s\n' "$vendor_text"
    printf 'Packager: %s\n' "$packager_text"
    printf 'URL: %s\n' "$url_text"
    [ "$arch" != noarch ] || printf 'BuildArch: noarch\n'
    printf 'AutoReqProv: no\n\n'
    printf '%%description\n'
    printf '%s\n' "$description" | LC_ALL=C awk -- "$description_program"
    printf '\n%%install\n'
    # The folder's path reaches the shell through the environment, never
    # through spec text.
    # shellcheck disable=SC2016
    printf '%s\n' 'cp -a -- "$RPMPACK_APPDIR"/. "$RPM_BUILD_ROOT"/' 'rm -rf -- "$RPM_BUILD_ROOT/DEBIAN"'
    printf '\n%%files\n'
    printf '%s\n' '%defattr(-,root,root,0755)'
    cat -- "$top/files"
} >"$spec"

RPMPACK_APPDIR=$appdir
export RPMPACK_APPDIR
set -- -- "$build/package.spec"
[ "$arch" = noarch ] || set -- --target "$arch" "$@"
# In the background, so that a TERM ends the build at once instead of after
# it. rpm's helper scripts make their files in TMPDIR.
TMPDIR=$build/tmp rpmbuild -bb --define "_topdir $build" --define "_tmppath $build/tmp" "$@" &
child=$!
status=0
wait "$child" || status=$?
child=
[ "$status" -eq 0 ] || fail "rpmbuild失败，返回码：$status"

built="$top/RPMS/package.rpm"
[ -f "$built" ] || fail "rpmbuild没有生成软件包"
# Copied beside the target, then renamed: the target path only ever holds a
# whole package. The rename replaces a file or symlink at the target itself
# and fails on a folder, so an entry someone else made there (/tmp is shared)
# is never followed or entered.
partial=$(mktemp -- "$outdir/.rpmpack.XXXXXX") || fail "无法把软件包写到：$target"
cp -- "$built" "$partial" || fail "无法把软件包写到：$target"
chmod 0644 -- "$partial" || fail "无法把软件包写到：$target"
mv -f -T -- "$partial" "$target" || fail "无法把软件包写到：$target"
partial=
printf '生成文件：%s\n' "$target"
