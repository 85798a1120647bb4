#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page documents every command, option and exit code that tonvale-cli's --help lists,
# and nothing that it does not: for each command the two option lists are compared. Each option's
# values as --help gives them (its choices, range and default, the numbers and the list of one-word
# choices of its description) are in the page's item of that option.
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
# The values of each option of one --help text, one "--option value" a line: the choices in
# braces, the ends of a range, the default after "=", the numbers of the description and the
# list after its colon when each entry is one word ("Sound driver to use: alsa, pipewire or
# virtual (default ...)").
help_values() {
  awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 } on' | awk '
    function flush(   names, n, i, long, usage, list, items, k, words, one) {
      if (head == "") return
      n = split(head, names, /[ ,]/)
      for (i = 1; i <= n; i++) if (names[i] ~ /^--/) { long = names[i]; break }
      usage = substr(head, index(head, " ") + 1)
      if (match(usage, /\{[^}]*\}/)) { k = split(substr(usage, RSTART + 1, RLENGTH - 2), items, ","); for (i = 1; i <= k; i++) print long, items[i] }
      if (match(usage, /\[[^]]*\]/)) { k = split(substr(usage, RSTART + 1, RLENGTH - 2), items, / - /); for (i = 1; i <= k; i++) print long, items[i] }
      if (match(usage, /=[^ ]+$/)) print long, substr(usage, RSTART + 1)
      k = split(text, words, /[^A-Za-z0-9-]+/)
      for (i = 1; i <= k; i++) if (words[i] ~ /^-?[0-9]+$/) print long, words[i]
      if (match(text, /: [^(]*/)) {
        list = substr(text, RSTART + 2, RLENGTH - 2); sub(/ +$/, "", list); gsub(/, | or /, ",", list)
        k = split(list, items, ","); one = k > 1
        for (i = 1; i <= k; i++) if (items[i] !~ /^[A-Za-z0-9-]+$/) one = 0
        for (i = 1; one && i <= k; i++) print long, items[i]
      }
      head = ""; text = ""
    }
    /^  -/ { flush(); line = substr($0, 3); cut = index(line, "  ")
             head = cut ? substr(line, 1, cut - 1) : line; text = cut ? substr(line, cut) : ""; next }
    /^   / { text = text " " $0 }
    END { flush() }' | sed 's/  */ /g' | sort -u
}
# The words of the page's item of one option (the .TP whose tag names it) in the section of one
# command ("" for the program's own), the formatting taken out.
page_item_words() {
  awk -v cmd="$1" -v option="$2" '
    /^\.SH / { sect = $2; name = ""; item = 0; next }
    /^\.SS / { name = $2; gsub(/"/, "", name); item = 0; next }
    /^\.(TP|PP)/ { tp = 1; item = 0; next }
    tp { tp = 0; tag = $0; gsub(/\\-/, "-", tag)
         item = ((cmd == "" && sect == "OPTIONS") || (sect == "COMMANDS" && name == cmd)) && (" " tag " ") ~ ("[^a-z-]" option "[^a-z-]") }
    item { print }
  ' "$page" | sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/\\&//g; s/^\.[A-Z]+ //' | tr -cs 'A-Za-z0-9-' '\n' | sort -u
}
# Every value --help gives an option is in the page's item of that option.
compare_values() {  # command ("" for the program's own), --help text
  local option value missing=""
  while read -r option value; do
    grep -qxF -- "$value" <<<"$(page_item_words "$1" "$option")" || missing+=" $option $value;"
  done < <(help_values <<<"$2")
  if [ -n "$missing" ]; then
    echo "tonvale-cli${1:+ $1}: values that --help lists and the manual page does not:$missing" >&2
    status=1
  fi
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
compare_values "" "$top"
for command in $commands; do
  help=$("$program" "$command" --help)
  compare "tonvale-cli $command" "$(help_options <<<"$help")" "$(page_options "$command")"
  compare_values "$command" "$help"
done

# Exit codes: the numbers of the --help footer against the page's EXIT STATUS items.
codes=$(awk '/^Exit codes:/ { on = 1; next } on && /^  [0-9]/ { print $1 }' <<<"$top" | sort)
page_codes=$(awk '/^\.SH "?EXIT STATUS/ { on = 1; next } /^\.SH / { on = 0 } on && tp { print $2; tp = 0 } on && /^\.TP/ { tp = 1 }' "$page" | sort)
compare "exit codes" "$codes" "$page_codes"
[ -n "$commands" ] && [ -n "$codes" ] || { echo "no commands or exit codes in --help" >&2; status=1; }
[ $status -eq 0 ] && echo "$(wc -w <<<"$commands") commands, their options and values and $(wc -w <<<"$codes") exit codes match"
exit $status
