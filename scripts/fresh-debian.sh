#!/usr/bin/env bash
# Runs a command in a clean clone of this project inside a fresh Debian 12 system, so that a
# missing install step shows here and not on a new bench PC. The system is a minimal Debian 12
# (apt, make, git and ca-certificates only) made with mmdebstrap once and kept as a tarball;
# every run unpacks a new copy, clones what is committed (HEAD) into it, runs the command there
# as root and deletes the copy. The copy's mounts live in a private mount namespace, so none
# outlives the run and nothing of the machine's own is touched. Needs root and unshare.
#
#   scripts/fresh-debian.sh make test
#   scripts/fresh-debian.sh 'make run && make bench'
#   scripts/fresh-debian.sh --prepare    # only make sure the system can be made; says why not
#
# KEYUPGRADE_FRESH_CACHE: where the tarball, the downloaded packages and the last run's log are
# kept (/var/tmp/keyupgrade-fresh). FRESH_KEEP=1 keeps a failed run's system for a look inside.
# Exit status: the command's; 3 when no fresh system can be made here (the reason on stderr).
set -uo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${KEYUPGRADE_FRESH_CACHE:-/var/tmp/keyupgrade-fresh}
tarball=$cache/bookworm.tar

cannot() {
    echo "$*" >&2
    exit 3
}

prepare() {
    [[ $(id -u) == 0 ]] || cannot "not root"
    command -v unshare >/dev/null && unshare --mount --propagation private true 2>/dev/null ||
        cannot "unshare cannot make a private mount namespace here"
    mkdir -p "$cache" || cannot "cannot write $cache"
    [[ -f $tarball ]] && return 0
    if ! command -v mmdebstrap >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap \
            >"$cache/mmdebstrap-install.log" 2>&1 ||
            cannot "mmdebstrap is missing and could not be installed (see $cache/mmdebstrap-install.log)"
    fi
    # Made under a temporary name (mmdebstrap takes the format from its ending), so that an
    # interrupted run never leaves half a system cached.
    local partial=$cache/bookworm.partial.tar
    mmdebstrap --variant=apt --include=make,git,ca-certificates bookworm "$partial" \
        >"$cache/mmdebstrap.log" 2>&1 ||
        { rm -f "$partial"; cannot "no Debian 12 system could be made (no package mirror?), see $cache/mmdebstrap.log"; }
    mv "$partial" "$tarball"
}

prepare
[[ ${1:-} == --prepare ]] && exit 0
cmd=${*:-make test}

run=$(mktemp -d "$cache/run.XXXXXX")
system=$run/root
mkdir -p "$system" "$cache/apt-archives/partial"
tar -C "$system" -xf "$tarball"
cp /etc/resolv.conf "$system/etc/resolv.conf" 2>/dev/null || true
[[ -z $(git -C "$root_dir" status --porcelain --untracked-files=no) ]] ||
    echo "fresh-debian: uncommitted changes are not in the clone; it holds $(git -C "$root_dir" rev-parse --short HEAD)"
git clone -q "$root_dir" "$system/root/project"

SECONDS=0
# The packages downloaded by earlier runs are kept beside the tarball (only the download is
# saved: every package is still installed from scratch).
unshare --mount --propagation private -- bash -c '
  system=$1; archives=$2; cmd=$3
  mount -t proc proc "$system/proc" && mount -t sysfs sysfs "$system/sys" &&
    mount --rbind /dev "$system/dev" && mount --bind "$archives" "$system/var/cache/apt/archives" &&
    mount -t tmpfs tmpfs "$system/run" && mkdir -p "$system/run/lock" || exit 2
  exec chroot "$system" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/project && $cmd"' _ "$system" "$cache/apt-archives" "$cmd" 2>&1 |
    tee "$cache/last-run.log"
rc=${PIPESTATUS[0]}
echo "fresh-debian: '$cmd' exited $rc after $((SECONDS / 60)) min $((SECONDS % 60)) s"
if grep -q " $system" /proc/mounts; then
    echo "fresh-debian: $system is still mounted; left in place" >&2
elif [[ $rc != 0 && -n ${FRESH_KEEP:-} ]]; then
    echo "fresh-debian: kept $system"
else
    rm -rf "$run"
fi
exit "$rc"
