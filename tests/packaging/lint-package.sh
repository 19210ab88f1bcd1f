#!/usr/bin/env bash
# Debian's checks of the package and of the desktop entry and AppStream metadata in it. Errors
# fail; lintian's warnings and notes are printed for a reader.
# Usage: lint-package.sh PACKAGE_DIR VERSION
set -euo pipefail
dir=$1
version=$2
debs=("$dir"/keyupgrade_"$version"_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "expected one keyupgrade_${version}_*.deb in $dir"
    exit 1
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "${debs[0]}" "$root"

failed=0
echo "lintian:"
tags=$(lintian --fail-on error --display-info "${debs[0]}" 2>&1) || failed=1
grep -v 'running with root privileges' <<<"$tags" || true
echo "desktop-file-validate:"
desktop-file-validate "$root"/usr/share/applications/*.desktop || failed=1
echo "appstreamcli validate:"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || failed=1
exit $failed
