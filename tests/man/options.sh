#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page documents every command, option and exit code that tonvale-cli's --help lists,
# and nothing that it does not: for each command the two option lists are compared.
# Usage: options.sh PROGRAM MANPAGE
set -euo pipefail
program=$1 page=$2
status=0

# Options of one --help text: the names in the first column of its "Options:" section.
help_options() {
  awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  -/ { print $1 }' \
    | tr ',' '\n' | grep -E '^-' | sort -u
}
# Options the page documents in the section of one command ("" for the program's own).
page_options() {
  awk -v cmd="$1" '
    /^\.SH / { sect = $2; name = ""; next }
    /^\.SS / { name = $2; gsub(/"/, "", name); next }
    /^\.TP/ { tp = 1; next }
    tp { tp = 0; if ((cmd == "" && sect == "OPTIONS") || (sect == "COMMANDS" && name == cmd)) print }
  ' "$page" | sed 's/\\-/-/g' | grep -oE '(^|[^a-z-])--?[a-zA-Z][a-z0-9-]*' | grep -oE -- '--?[a-zA-Z][a-z0-9-]*' \
    | sort -u
}
compare() {  # what, listed by --help, listed by the page
  if [ "$2" != "$3" ]; then
    echo "$1: --help and the manual page differ (< --help, > page):" >&2
    diff <(echo "$2") <(echo "$3") | grep '^[<>]' >&2 || true
    status=1
  fi
}

top=$("$program" --help)
commands=$(awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' <<<"$top" | sort)
page_commands=$(awk '/^\.SH COMMANDS/ { on = 1; next } /^\.SH / { on = 0 } on && /^\.SS / { s = $2; gsub(/"/, "", s); print s }' "$page" | sort)
compare "commands" "$commands" "$page_commands"
compare "tonvale-cli" "$(help_options <<<"$top")" "$(page_options "")"
for command in $commands; do
  compare "tonvale-cli $command" "$("$program" "$command" --help | help_options)" "$(page_options "$command")"
done

# Exit codes: the numbers of the --help footer against the page's EXIT STATUS items.
codes=$(awk '/^Exit codes:/ { on = 1; next } on && /^  [0-9]/ { print $1 }' <<<"$top" | sort)
page_codes=$(awk '/^\.SH "?EXIT STATUS/ { on = 1; next } /^\.SH / { on = 0 } on && tp { print $2; tp = 0 } on && /^\.TP/ { tp = 1 }' "$page" | sort)
compare "exit codes" "$codes" "$page_codes"
[ -n "$commands" ] && [ -n "$codes" ] || { echo "no commands or exit codes in --help" >&2; status=1; }
[ $status -eq 0 ] && echo "$(wc -w <<<"$commands") commands, their options and $(wc -w <<<"$codes") exit codes match"
exit $status
