#!/usr/bin/env bash
# Starts a simulated receiver on a pseudo-terminal and makes it COM1 for this user, so that the
# tool finds it as an operator would find a receiver on the first serial port.
set -euo pipefail
build=${1:-build}
ports="${XDG_CONFIG_HOME:-$HOME/.config}/keyupgrade/ports"
mkdir -p "$ports"
if [[ -e "$ports/COM1" && ! -L "$ports/COM1" ]]; then
    echo "run-demo: $ports/COM1 exists and is not a link; leaving it alone" >&2
    exit 1
fi
echo "Simulated receiver linked as COM1 ($ports/COM1). Press Ctrl-C to stop it."
exec "$build/bin/receiver-sim" --link "$ports/COM1" --baud 115200
