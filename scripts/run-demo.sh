#!/usr/bin/env bash
# The main job on its embedded default, against a simulated receiver on a pseudo-terminal:
# the wizard when there is a display, otherwise the command line loading a sample image into
# the receiver, end to end (port test, receiver information, transfer, burn, reboot).
set -euo pipefail
build=${1:-build}
bin="$build/bin"
mkdir -p "$build/demo"
demo=$(cd "$build/demo" && pwd)

# A sample image, and a receiver holding the older release of it.
"$bin/sample-image" "$demo/sample.bin"
"$bin/sample-image" --receiver "$demo/receiver-flash.bin"

# The simulated receiver is COM1 for the tool, as a USB adapter would be.
ports="$demo/ports"
mkdir -p "$ports"
export XDG_CONFIG_HOME="$demo/config"
# The demonstration's receivers are recorded beside it, not among the bench's own.
export XDG_DATA_HOME="$demo/data"
mkdir -p "$XDG_CONFIG_HOME/keyupgrade"
ln -sfn "$(cd "$ports" && pwd)" "$XDG_CONFIG_HOME/keyupgrade/ports"

"$bin/receiver-sim" --image "$demo/receiver-flash.bin" --baud 115200 --fresh-after-reboot \
    --link "$ports/COM1" --transcript "$demo/line.txt" >"$demo/receiver-sim.log" 2>&1 &
sim=$!
trap 'kill -INT $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -L "$ports/COM1" ]] && break; sleep 0.1; done

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$bin/keyupgrade" ]]; then
    echo "The wizard is on COM1 with a simulated receiver; open $demo/sample.bin on page 1."
    # The display's own libraries (D-Bus) keep memory to the end; that is not ours to report.
    ASAN_OPTIONS=detect_leaks=0 "$bin/keyupgrade"
else
    echo "No display: the command line loads $demo/sample.bin into the simulated receiver on COM1."
    "$bin/keyupgrade-cli" info "$demo/sample.bin"
    "$bin/keyupgrade-cli" download --port COM1 --image "$demo/sample.bin" --type allcode
    "$bin/keyupgrade-cli" records
fi
