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
# DESCRIPTION holds its lines joined by the two characters "\n"; "\\" stands
# for one backslash.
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
#
# Run as root on a folder another user can change, the script reads the
# folder once, through its working folder, and packages the copy it made;
# it writes nothing outside its temporary folder except the package, which
# it creates under a new name of its own and renames onto the target.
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

# Whether standard input is UTF-8 text; rpm takes nothing else.
is_utf8() {
    iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1
}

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
case $vendor in
*[![:space:]]*) ;;
*) fail "开发商不能为空白" ;;
esac
case $name in
'' | *[!a-z0-9+-]*) fail "应用软件名必需由[a-z][0-9]+-字符构成：$name" ;;
[-+]*) fail "应用软件名不能以-或+开头：$name" ;;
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
# rpm writes the architecture in lower case, so the file name would differ
# from the package's.
case $arch in
*[A-Z]*) fail "架构必须用小写字母书写（例如noarch、x86_64）：$arch" ;;
esac
printf '%s\n' "$vendor" "$packager" "$url" "$description" | is_utf8 ||
    fail "开发商、打包者、网址和描述必须是UTF-8编码的文本"

[ -d "$appdir" ] || fail "不是目录：$appdir"
# The folder is entered once; everything read from it is read from here on
# through the working folder, never through its path again.
cd -P -- "$appdir" || fail "无法进入应用软件目录：$appdir"
appdir=$(pwd -P)
command -v rpmbuild >/dev/null 2>&1 || fail "找不到rpmbuild（Debian软件包rpm）"

outdir=${appdir%/*}
[ -n "$outdir" ] || outdir=/
if [ ! -w "$outdir" ]; then
    outdir=/tmp
    [ -w "$outdir" ] || fail "应用软件目录的父目录和/tmp都不可写"
fi
target="$outdir/$name-$version-$release.$arch.rpm"

# The folders of the standard layout, as one extended regular expression.
# They belong to the system's packages (filesystem and its kin), often with
# other modes; owning them makes rpm refuse the package and lets erasing it
# take them. Every folder above one of them is one of them too.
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

# rpm installs files, folders and symbolic links only: a FIFO package hangs
# rpm -i and a socket makes it fail. The copy is what is packaged, so its
# entries are the ones refused (list_program).
special_files="应用软件目录里有命名管道、套接字或设备文件，rpm无法安装："

# Reads the copied folder's entries, each as find's letter for its kind and
# its path, NUL-terminated; writes the %files lines, or only a refusal and
# exits with 3. The work grows with the number of entries and the length of
# their names, nothing more.
#
# rpm names files by patterns, so a name with a line break cannot be given,
# and it refuses a tab, a carriage return or another control byte only after
# the whole folder was copied.
#
# Only the entries of standard folders get a line each: any other folder
# there is named whole, and rpm walks it, never reading the names inside it
# as patterns. A path becomes a %files entry in double quotes. rpm expands
# macros in these entries more than once, splits them at blanks and quotes,
# reads entries with glob characters as patterns after its own quote and
# backslash processing, and expands braces with no way to escape them. So
# every such character, and "%", becomes "?": the entry is then a pattern
# that matches the file.
#
# rpm reads such a pattern as glob(3) does: byte by byte, "?" matching
# neither "/" nor a leading "." but matching the second "." of "..". An entry
# that also matches another entry of its folder gives the package that entry
# as well, a folder with everything in it; a name of "." and one such
# character takes the folder above, and the build root's own path with it.
# Such a name is refused. Only names of one folder and one length can match:
# among them, every ASCII byte at a place where any of them has such a
# character becomes "?" in their patterns, so two names match each other's
# patterns exactly when they read the same with all those places masked,
# and each name is keyed once.
# shellcheck disable=SC2016
list_program='
function refuse(message) {
    print message
    refused = 1
    exit 3
}
# The name with the places of its bucket masked; for a pattern only ASCII
# bytes are masked, so that it stays UTF-8, and a leading "." never is.
function masked(name, bucket, for_pattern,    i, c, out, start) {
    out = ""
    start = 1
    for (i = 1; i <= length(name); i++) {
        if (!((bucket, i) in mask))
            continue
        c = substr(name, i, 1)
        if ((i == 1 && c == ".") || (for_pattern && c ~ /[\200-\377]/))
            continue
        out = out substr(name, start, i - start) "?"
        start = i + 1
    }
    return out substr(name, start)
}
BEGIN {
    RS = "\0"
    marks = "[]\\[ \"\047\\\\,{}*?%]"
    standard = "^(" ENVIRON["RPMPACK_STANDARD_DIRS"] ")$"
    special = ENVIRON["RPMPACK_SPECIAL_FILES"]
    clash = "应用软件目录里有文件的名字在rpm里还会匹配别的文件或目录，rpm无法打包："
}
{
    type = substr($0, 1, 1)
    path = "/" substr($0, 2)
    if (path ~ /\t/)
        refuse("应用软件目录里有名字包含制表符的文件，rpm无法打包")
    if (path ~ /\r/)
        refuse("应用软件目录里有名字包含回车符的文件，rpm无法打包")
    if (path ~ /\n/)
        refuse("应用软件目录里有名字包含换行符的文件，rpm无法打包")
    if (path ~ /[\001-\037\177]/)
        refuse("应用软件目录里有名字包含控制字符的文件，rpm无法打包")
    if (type != "f" && type != "d" && type != "l")
        refuse(special path)
    slash = length(path)
    while (substr(path, slash, 1) != "/")
        slash--
    folder = substr(path, 1, slash - 1)
    if (!(folder in in_standard))
        in_standard[folder] = folder == "" || folder ~ standard
    if (!in_standard[folder])
        next
    n++
    entry[n] = path
    base[n] = substr(path, slash + 1)
    # No name holds a control byte by now.
    bucket[n] = folder "\001" length(base[n])
    kept[n] = !(type == "d" && path ~ standard)
    if (kept[n] && base[n] ~ marks) {
        odd[n] = 1
        for (i = 1; i <= length(base[n]); i++)
            if (substr(base[n], i, 1) ~ marks)
                mask[bucket[n], i] = 1
    }
}
END {
    if (refused)
        exit 3
    for (i = 1; i <= n; i++) {
        key[i] = masked(base[i], bucket[i], 0)
        count[bucket[i], key[i]]++
    }
    for (i = 1; i <= n; i++) {
        if ((i in odd) && ((length(base[i]) == 2 && substr(base[i], 1, 1) == ".") || count[bucket[i], key[i]] > 1))
            refuse(clash entry[i])
    }
    for (i = 1; i <= n; i++) {
        if (i in odd)
            print "\"" substr(entry[i], 1, length(entry[i]) - length(base[i])) masked(base[i], bucket[i], 1) "\""
        else if (kept[i])
            print "\"" entry[i] "\""
    }
}
'

# The description's lines, one a line: "\n" breaks a line, "\\" is one
# backslash, any other backslash stands for itself. Reads the description
# followed by a line feed, which keeps a backslash at its end apart from
# the input's end.
# shellcheck disable=SC2016
description_program='
BEGIN { RS = "\\" }
NR == 1 { printf "%s", $0; next }
paired { paired = 0; printf "%s", $0; next }
$0 == "" { paired = 1; printf "\\"; next }
/^n/ { printf "\n%s", substr($0, 2); next }
{ printf "\\%s", $0 }
'

# The spec text of the header and the description: every text field and
# line as rpm, which expands each once, gives it back. "%" and "\" stand for
# themselves, and a "\" can neither join the next line nor hide a "%" from
# rpm's reading of braces. rpm reads a description line, after any blanks,
# as a comment, a condition or an %include, and without blanks as a section
# head; such a line gets a zero-width space in front, which it shows as
# nothing. The summary is the first line that is not blank.
# shellcheck disable=SC2016
spec_program='
function text(value) {
    gsub(/%/, "%%", value)
    gsub(/\\/, "\\\\%{nil}", value)
    return value
}
{ line[NR] = $0 }
summary == "" && /[^ \t\v\f\r]/ { summary = $0 }
END {
    if (summary == "")
        summary = ENVIRON["RPMPACK_NAME"]
    print "Summary: " text(summary)
    print "Vendor: " text(ENVIRON["RPMPACK_VENDOR"])
    print "Packager: " text(ENVIRON["RPMPACK_PACKAGER"])
    print "URL: " text(ENVIRON["RPMPACK_URL"])
    print ""
    print "%description"
    for (i = 1; i <= NR; i++) {
        value = text(line[i])
        if (line[i] ~ /^[ \t\v\f\r]*(#|%include([ \t]|$)|%(if|elif)[a-z]*([ \t]|$)|%(else|endif)([^A-Za-z]|$))/ \
            || line[i] ~ /^%[A-Za-z_]+([ \t\v\f\r]|$)/)
            value = "\342\200\213" value
        print value
    }
}
'

top=$(mktemp -d) || fail "无法创建临时目录"
mkdir -- "$top/tmp" "$top/root"
spec="$top/package.spec"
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
    printf 'License: %s\n' 'none'
    [ "$arch" != noarch ] || printf 'BuildArch: noarch\n'
    printf 'AutoReqProv: no\n'
    printf '%s\n' "$description" | LC_ALL=C awk -- "$description_program" |
        RPMPACK_NAME=$name RPMPACK_VENDOR=$vendor RPMPACK_PACKAGER=$packager RPMPACK_URL=$url \
            LC_ALL=C awk -- "$spec_program"
    # rpm has emptied the build root by now; the copy takes its place. Its
    # path reaches the shell through the environment, never through spec
    # text.
    # shellcheck disable=SC2016
    printf '\n%%install\n%s\n' 'rmdir -- "$RPM_BUILD_ROOT" && mv -- "$RPMPACK_COPY" "$RPM_BUILD_ROOT"'
    printf '\n%%files\n'
    printf '%s\n' '%defattr(-,root,root,0755)'
} >"$spec"

# What is packaged is what was copied, whatever happens to the folder later.
find . -mindepth 1 -maxdepth 1 \( -name DEBIAN -type d \) -o -exec cp -a -t "$top/root" -- {} + ||
    fail "无法把应用软件目录复制到临时目录：$appdir"
(cd -- "$top/root" && find . -mindepth 1 -printf '%y%P\0') >"$top/entries"
is_utf8 <"$top/entries" || fail "应用软件目录里有名字不是UTF-8编码的文件，rpm无法打包"
LC_ALL=C sort -z -o "$top/entries" -- "$top/entries"
status=0
RPMPACK_STANDARD_DIRS=$standard_dirs RPMPACK_SPECIAL_FILES=$special_files \
    LC_ALL=C awk -- "$list_program" <"$top/entries" >"$top/files" || status=$?
[ "$status" -ne 3 ] || fail "$(cat -- "$top/files")"
[ "$status" -eq 0 ] || exit "$status"
cat -- "$top/files" >>"$spec"

# rpmbuild reads the paths it is given, and its scripts take them into
# shell text, so TMPDIR's path could run code there: rpmbuild reaches the
# temporary folder only through this process's descriptor of it, a path of
# plain characters. rpm's own temporary files go there too. In a PID
# namespace whose /proc is another's, that path names another process's
# descriptor.
exec 9<"$top"
build=/proc/$$/fd/9
[ -d /proc/self/fd ] || fail "找不到/proc（没有挂载），无法把临时目录交给rpmbuild"
# -ef: dash and bash, the shells /bin/sh is on Debian, both have it.
# shellcheck disable=SC3013
[ "$build" -ef "$top" ] || fail "$build不是本进程的临时目录（/proc属于另一个PID命名空间），无法运行rpmbuild"

RPMPACK_COPY=$build/root
export RPMPACK_COPY
set -- -- "$build/package.spec"
[ "$arch" = noarch ] || set -- --target "$arch" "$@"
# In the background, so that a TERM ends the build at once instead of after
# it. rpm's helper scripts make their files in TMPDIR. With --nodeps no
# package database is read, so none is made in HOME.
TMPDIR=$build/tmp rpmbuild -bb --nodeps --define "_topdir $build" --define "_tmppath $build/tmp" "$@" &
child=$!
status=0
wait "$child" || status=$?
child=
[ "$status" -eq 0 ] || fail "rpmbuild失败，返回码：$status"

built="$top/RPMS/package.rpm"
[ -f "$built" ] || fail "rpmbuild没有生成软件包"
# Written beside the target under a name that this run creates itself (dd
# refuses a name that exists, so nothing another user put there is followed),
# already with its final mode, then renamed: the target path only ever holds
# a whole package. The rename replaces a file or symlink at the target itself
# and fails on a folder, so an entry someone else made there (/tmp is shared)
# is never followed or entered.
partial=$(mktemp -u -- "$outdir/.rpmpack.XXXXXX") || fail "无法把软件包写到：$target"
(umask 022 && dd if="$built" of="$partial" conv=excl bs=1M status=none) || fail "无法把软件包写到：$target"
mv -f -T -- "$partial" "$target" || fail "无法把软件包写到：$target"
partial=
printf '生成文件：%s\n' "$target"
