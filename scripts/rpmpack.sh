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
# No text given here may change what rpmbuild does: every "%" is escaped,
# description lines cannot open a section, file names are matched, never
# parsed as spec syntax, and single-line values may not hold a line break.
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

[ -d "$appdir" ] || fail "不是目录：$appdir"
appdir=$(cd -- "$appdir" && pwd -P) || fail "无法进入应用软件目录：$appdir"
command -v rpmbuild >/dev/null 2>&1 || fail "找不到rpmbuild（Debian软件包rpm）"

outdir=$(dirname -- "$appdir")
if [ ! -w "$outdir" ]; then
    outdir=/tmp
    [ -w "$outdir" ] || fail "应用软件目录的父目录和/tmp都不可写"
fi
target="$outdir/$name-$version-$release.$arch.rpm"

# The paths of the package's entries of one kind ("d" for folders, "!d" for
# the rest), one a line, with a leading "/". The .deb maker's control folder
# is no part of the package.
app_entries() {
    if [ "$1" = d ]; then
        (cd -- "$appdir" && find . -mindepth 1 -path ./DEBIAN -prune -o -type d -print)
    else
        (cd -- "$appdir" && find . -mindepth 1 -path ./DEBIAN -prune -o ! -type d -print)
    fi | LC_ALL=C sed 's/^\.//'
}

# Drops the folders of the standard layout from a list of folders. They belong
# to the system's packages (filesystem and its kin), often with other modes;
# owning them makes rpm refuse the package and lets erasing it take them.
size='([0-9]+x[0-9]+(@[0-9]+x?)?|scalable|symbolic)'
context='(actions|animations|apps|categories|devices|emblems|emotes|filesystems|intl|mimetypes|places|status|stock)'
stock='(chart|code|data|form|image|io|media|navigation|net|object|table|text)'
locale='[a-z][a-z][a-z]?(_[A-Za-z0-9]+)?([.][A-Za-z0-9-]+)?(@[A-Za-z]+)?'
section='man([0-9][a-z]*|n|l)'
usr='/usr(/local)?'
without_standard_dirs() {
    LC_ALL=C grep -a -v -x -E \
        -e '/(bin|boot|dev|etc|home|lib|lib64|media|mnt|opt|root|run|sbin|srv|tmp|usr|var)' \
        -e "$usr(/(bin|games|include|lib|lib64|libexec|local|sbin|share|src))?" \
        -e '/usr/local/(etc|man)' \
        -e "$usr/share/(applications|doc|icons|locale|man|pixmaps)" \
        -e "$usr/share/(metainfo|mime|mime/packages|dbus-1|dbus-1/services|bash-completion|bash-completion/completions)" \
        -e "$usr/lib/(systemd|systemd/(system|user)|udev|udev/rules\.d)" \
        -e "$usr/share/icons/hicolor(/$size(/$context|/stock/$stock)?)?" \
        -e "$usr/share/man/$locale" \
        -e "$usr/share/man(/$locale)?/$section" \
        -e "$usr/share/locale/$locale(/LC_MESSAGES)?" \
        -e '/var/(cache|lib|local|lock|log|mail|opt|run|spool|tmp)' \
        -e '/etc/(X11|xdg|xdg/autostart|opt|sgml|xml|skel|default|sysconfig|profile\.d|ld\.so\.conf\.d)' \
        -e '/etc/(bash_completion\.d|cron\.d|cron\.(hourly|daily|weekly|monthly)|logrotate\.d|sudoers\.d)' \
        -e '/etc/(modprobe\.d|modules-load\.d|sysctl\.d|tmpfiles\.d|security|security/limits\.d|pki)' \
        -e '/etc/(systemd|systemd/(system|user)|udev|udev/rules\.d|dbus-1|dbus-1/(system|session)\.d)' \
        -e '/etc/(fonts|fonts/conf\.d|init\.d|rc\.d)' || [ "$?" -eq 1 ]
}

# rpm names files by patterns, so a name with a line break cannot be given,
# and it refuses a tab or a carriage return in a name only after the whole
# folder was copied.
tab=$(printf '\t')
cr=$(printf '\r')
odd=$(cd -- "$appdir" && find . -mindepth 1 -path ./DEBIAN -prune -o \
    \( -name "*$newline*" -o -name "*$tab*" -o -name "*$cr*" \) -print -quit)
case $odd in
'') ;;
*"$tab"*) fail "应用软件目录里有名字包含制表符的文件，rpm无法打包" ;;
*"$cr"*) fail "应用软件目录里有名字包含回车符的文件，rpm无法打包" ;;
*) fail "应用软件目录里有名字包含换行符的文件，rpm无法打包" ;;
esac

top=$(mktemp -d) || fail "无法创建临时目录"

# A value as spec text: "%" stands for itself.
spec_text() {
    printf '%s' "$1" | LC_ALL=C sed 's/%/%%/g'
}

# A path of the package as a %files entry. rpm expands macros in these
# entries more than once, splits them at blanks and quotes, reads entries with
# glob characters as patterns after its own quote and backslash processing,
# and expands braces with no way to escape them. So every such character, and
# "%", becomes "?": the entry is then a pattern that matches the file.
marks='[][[:space:]"'"'"'\\,{}*?%]'
files_entry() {
    printf '%s' "$1" | LC_ALL=C sed -e "s/$marks/?/g"
}

# rpm reads an entry with a "?" as a pattern, as glob(3) does: byte by byte,
# "?" matching neither "/" nor a leading ".". A file's entry that also matches
# another entry of the build root gives the package that entry as well, a
# whole folder with everything in it; a folder's entry takes the other
# folders it matches. Such a name is refused.
app_entries d | LC_ALL=C sort >"$top/folders"
app_entries '!d' | LC_ALL=C sort >"$top/others"
LC_ALL=C sort -- "$top/folders" "$top/others" >"$top/entries"
# The first entry listed in the file $1 that holds a pattern mark and, read
# as a pattern, matches more than itself in the file $2.
first_clash() {
    LC_ALL=C grep -a -e "$marks" -- "$1" | while IFS= read -r path; do
        pattern=$(files_entry "$path" | LC_ALL=C sed -e 's/[.+()|^$]/\\&/g' -e 's|/?|/[^/.]|g' -e 's|?|[^/]|g')
        if [ "$(LC_ALL=C grep -a -c -x -E -e "$pattern" -- "$2")" -gt 1 ]; then
            printf '%s' "$path"
            break
        fi
    done
}
clash=$(first_clash "$top/folders" "$top/folders")
[ -n "$clash" ] || clash=$(first_clash "$top/others" "$top/entries")
[ -z "$clash" ] || fail "应用软件目录里有文件的名字在rpm里还会匹配别的文件或目录，rpm无法打包：$clash"

spec="$top/package.spec"
summary=$(printf '%s\n' "$description" | awk '{ gsub(/\\n/, "\n"); print }' | sed -n '/[^[:space:]]/{p;q;}')
[ -n "$summary" ] || summary=$name
{
    printf '%s\n' \
        '%global debug_package %{nil}' \
        '%global _build_id_links none' \
        '%global __spec_install_post %{nil}' \
        '%global _binaries_in_noarch_packages_terminate_build 0' \
        '%global _rpmfilename package.rpm'
    printf 'Name: %s\n' "$(spec_text "$name")"
    printf 'Version: %s\n' "$(spec_text "$version")"
    printf 'Release: %s\n' "$(spec_text "$release")"
    printf 'Summary: %s\n' "$(spec_text "$summary")"
    printf 'License: %s\n' 'none'
    printf 'Vendor: %s\n' "$(spec_text "$vendor")"
    printf 'Packager: %s\n' "$(spec_text "$packager")"
    printf 'URL: %s\n' "$(spec_text "$url")"
    [ "$arch" != noarch ] || printf 'BuildArch: noarch\n'
    printf 'AutoReqProv: no\n\n'
    printf '%%description\n'
    # A line that would start with "%" after expansion could open a section,
    # such as a scriptlet; one leading blank keeps it description text.
    printf '%s\n' "$description" | awk '{ gsub(/\\n/, "\n"); print }' |
        LC_ALL=C sed -e 's/%/%%/g' -e 's/^%/ %/'
    printf '\n%%install\n'
    # The folder's path reaches the shell through the environment, never
    # through spec text.
    # shellcheck disable=SC2016
    printf '%s\n' 'cp -a -- "$RPMPACK_APPDIR"/. "$RPM_BUILD_ROOT"/' 'rm -rf -- "$RPM_BUILD_ROOT/DEBIAN"'
    printf '\n%%files\n'
    # Every package that brings a folder gives it the same mode, the one the
    # distribution's packages give theirs; rpm refuses a package whose folder
    # differs from one another package already owns.
    printf '%s\n' '%defattr(-,root,root,0755)'
    without_standard_dirs <"$top/folders" | while IFS= read -r path; do
        printf '%%dir "%s"\n' "$(files_entry "$path")"
    done
    while IFS= read -r path; do
        printf '"%s"\n' "$(files_entry "$path")"
    done <"$top/others"
} >"$spec"

target_args=
[ "$arch" = noarch ] || target_args=$arch
RPMPACK_APPDIR=$appdir
export RPMPACK_APPDIR
# In the background, so that a TERM ends the build at once instead of after it.
if [ -n "$target_args" ]; then
    rpmbuild -bb --define "_topdir $(spec_text "$top")" --target "$(spec_text "$arch")" -- "$spec" &
else
    rpmbuild -bb --define "_topdir $(spec_text "$top")" -- "$spec" &
fi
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
