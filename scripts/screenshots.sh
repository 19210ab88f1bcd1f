#!/usr/bin/env bash
# Renders the wizard's pages, at rest and in the middle of a run, and the station window in the
# middle of a four-port run, to docs/screenshots/ under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
./scripts/install-deps.sh scripts/packages-screenshots.txt
cmake --build "$build" --target wizard_screenshots station_screenshot
for program in wizard_screenshots station_screenshot; do
    ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/$program" \
        docs/screenshots
done
