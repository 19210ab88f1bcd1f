#!/usr/bin/env bash
# Builds the Debian package keyupgrade_<version>_<arch>.deb in a build folder of its own
# (build-package unless another is given): a Release build without sanitizers and with Debian's
# hardening flags, of the installed programs and files only, packed by CPack.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}
jobs=${JOBS:-$(nproc)}
cd "$root"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
# CPack must not build everything (the tests) before it installs.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEYUPGRADE_SANITIZE=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" -j "$jobs" --target packaged_files
rm -f "$build"/keyupgrade_*.deb
(cd "$build" && cpack -G DEB)
