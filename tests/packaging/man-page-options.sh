#!/usr/bin/env bash
# Holds keyupgrade-cli's hand-written manual page to the program: the same commands, under each
# command the same options and operands, and under OPTIONS the program's own options.
# Usage: man-page-options.sh KEYUPGRADE_CLI MANUAL_PAGE
set -euo pipefail
cli=$1
page=$2

# Options and operands of one help text: "--name" of each option line, NAME of each operand.
# --help, which every command takes, is under the page's OPTIONS only.
from_help() {
    "$cli" "$@" --help | awk -v top=$# '
        /^[A-Z][a-z]*:$/ { section = $1; next }
        section == "Options:" && match($1, /--[a-z-]+/) {
            name = substr($1, RSTART, RLENGTH)
            if (top == 0 || name != "--help") print name
        }
        section == "Positionals:" && $1 ~ /^[A-Z]/ { print $1 }' | sort
}

# The same from the page: the term of each .TP paragraph in one section (.SH) or command (.SS).
from_page() {
    awk -v want="$1" '
        /^\.S[HS] / { here = ($2 == want); next }
        here && /^\.TP/ { term = 1; next }
        here && term {
            term = 0
            gsub(/\\-/, "-")
            if (match($0, /--[a-z-]+/)) print substr($0, RSTART, RLENGTH); else print $2
        }' "$page" | sort
}

commands_in_help=$("$cli" --help | awk '/^[A-Z][a-z]*:$/ { section = $1; next }
                                         section == "Subcommands:" && NF { print $1 }' | sort)
commands_in_page=$(awk '/^\.SH / { here = ($2 == "COMMANDS"); next }
                        here && /^\.SS / { print $2 }' "$page" | sort)

failed=0
compare() {
    local what=$1 help=$2 manual=$3
    if [[ "$help" != "$manual" ]]; then
        echo "$what differ between --help (<) and $page (>):"
        diff <(echo "$help") <(echo "$manual") || true
        failed=1
    fi
}
compare "The commands" "$commands_in_help" "$commands_in_page"
[[ -n "$commands_in_help" ]] || { echo "no commands found in --help"; failed=1; }
compare "The program's options" "$(from_help)" "$(from_page OPTIONS)"
for command in $commands_in_help; do
    compare "The options of $command" "$(from_help "$command")" "$(from_page "$command")"
done
exit $failed
