#!/bin/sh
# Installs the .deb files named by the arguments with dpkg. Needs root rights:
# tessel-gui runs it once per package after it has switched to root.
# The exit status is dpkg's.
set -eu
exec dpkg -i --force-depends --force-overwrite -- "$@"
