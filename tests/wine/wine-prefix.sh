#!/usr/bin/env bash
# The Wine prefix of one test run: setup makes it (with COM1..COM8 leading to links in
# DIR/ports, which each test points at its simulated receiver), run runs a Windows program in
# it, cleanup stops its server.
#   wine-prefix.sh setup|run|cleanup DIR WINE WINESERVER [PROGRAM ARGS...]
set -euo pipefail
action=$1 dir=$2 wine=$3 wineserver=$4
shift 4
export WINEPREFIX=$dir/prefix WINEDEBUG=-all
case $action in
setup)
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX" "$dir/ports"
    mkdir -p "$dir/ports"
    # Everything Wine starts on the side writes here, never into a test's output.
    exec >"$dir/wine.log" 2>&1
    "$wine" wineboot -i
    # Wine's mount manager makes the COM ports from these whenever Wine starts.
    for n in 1 2 3 4 5 6 7 8; do
        "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$dir/ports/com$n" /f
    done
    "$wineserver" -k || true
    "$wineserver" -w || true
    # One server for the whole run, so that no test pays for starting Wine's services; it
    # ends by itself 10 minutes after the last program if cleanup never comes.
    "$wineserver" -p600
    "$wine" wineboot
    [[ $(readlink "$WINEPREFIX/dosdevices/com1") == "$dir/ports/com1" ]]
    ;;
run)
    # The program's output goes through a file: Wine's services, if this run starts them,
    # keep inherited pipes open after the program has ended.
    log=$(mktemp)
    status=0
    "$wine" "$@" >"$log" 2>&1 || status=$?
    tr -d '\r' <"$log"
    rm -f "$log"
    exit $status
    ;;
cleanup)
    "$wineserver" -k 2>/dev/null || true
    ;;
esac
