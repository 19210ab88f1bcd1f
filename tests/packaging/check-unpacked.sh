#!/usr/bin/env bash
# Unpacks the Debian package into a temporary root, as dpkg would install it, and runs the
# programs from there: a file missing from the package, or a program that does not run, fails.
# Usage: check-unpacked.sh PACKAGE_DIR VERSION
set -euo pipefail
dir=$1
version=$2
debs=("$dir"/keyupgrade_"$version"_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "expected one keyupgrade_${version}_*.deb in $dir"
    exit 1
fi
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

failed=0
fail() {
    echo "$*"
    failed=1
}

[[ $(dpkg-deb --field "$deb" Package) == keyupgrade ]] || fail "wrong Package"
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "wrong Version"
[[ $(dpkg-deb --field "$deb" Section) == electronics ]] || fail "wrong Section"
# dpkg-shlibdeps found what the programs link: the C library for all, Qt for the wizard.
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libc6* && $depends == *libqt6widgets6* ]] || fail "Depends: $depends"

programs=(keyupgrade keyupgrade-cli receiver-sim sample-image)
files=(usr/share/applications/keyupgrade.desktop
    usr/share/icons/hicolor/scalable/apps/keyupgrade.svg
    usr/share/doc/keyupgrade/copyright
    usr/share/doc/keyupgrade/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
    files+=("usr/share/icons/hicolor/${size}x${size}/apps/keyupgrade.png")
done
for program in "${programs[@]}"; do
    files+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
for file in "${files[@]}"; do
    [[ -f "$root/$file" ]] || fail "missing: /$file"
done
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[[ -f ${metainfo[0]} ]] && grep -q '>keyupgrade.desktop</launchable>' "${metainfo[0]}" ||
    fail "missing: the metainfo file that launches keyupgrade.desktop"

bin=$root/usr/bin
for program in "${programs[@]}"; do
    [[ -x "$bin/$program" ]] || continue
    if ! answer=$("$bin/$program" --version) || [[ $answer != "$program $version" ]]; then
        fail "$program --version: \"$answer\""
    fi
done
if [[ -x "$bin/sample-image" && -x "$bin/keyupgrade-cli" ]]; then
    "$bin/sample-image" "$root/sample.bin"
    listing=$("$bin/keyupgrade-cli" info "$root/sample.bin") || fail "keyupgrade-cli info failed"
    [[ $listing == *"upgrade types:"*"allcode"* ]] || fail "keyupgrade-cli info: $listing"
fi
exit $failed
