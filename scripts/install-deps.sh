#!/usr/bin/env bash
# Installs the Debian packages that are not installed yet: those of scripts/packages.txt, which
# every build needs, and those of any further lists given (what one target needs beyond it).
#   scripts/install-deps.sh                               # the common list
#   scripts/install-deps.sh scripts/packages-windows.txt  # the common list and the Windows one
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
for list in "$here/packages.txt" "$@"; do
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done <"$list"
done
if ((${#missing[@]} == 0)); then
    exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt (an unattended upgrade, a second make) may hold dpkg's lock for a while: wait for it.
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -qq || true
$sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
