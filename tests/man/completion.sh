#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of tonvale-cli offers the commands, every option that each command's
# --help lists, and the devices that "tonvale-cli devices" lists, by number and by name.
# Usage: completion.sh PROGRAM COMPLETION_SCRIPT
set -uo pipefail
program=$1
# shellcheck disable=SC1090
source "$2"
status=0

complete_line() {  # the candidates for the last word of the line, one per line
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=${cli:-$program}
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tonvale_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
}
expect() {  # line, expected candidates (one per line)
  local got
  got=$(complete_line "$1")
  if [ "$got" != "$(sort -u <<<"$2")" ]; then
    echo "completing '$1': got [$got], expected [$2]" >&2
    status=1
  fi
}
help_options() {
  awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  -/ { print $1 }' | tr ',' '\n' | grep -E '^-' | sort -u
}

commands=$("$program" --help | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }')
expect "tonvale-cli " "$commands"
expect "tonvale-cli re" "$(grep '^re' <<<"$commands")"
expect "tonvale-cli -" "$("$program" --help | help_options)"
for command in $commands; do
  [ "$command" = caps ] && continue  # -1, the Mapper, is a device there: below
  expect "tonvale-cli $command -" "$("$program" "$command" --help | help_options)"
done
expect "tonvale-cli caps --" "$("$program" caps --help | help_options | grep -e '^--')"

drivers=$("$program" --help | sed -n 's/.*Sound driver to use: \([^(]*\).*/\1/p' | grep -oE '[a-z]+' | grep -vx or)
[ -n "$drivers" ] || { echo "--help lists no drivers" >&2; status=1; }
expect "tonvale-cli --driver " "$drivers"

# Devices: what the program lists, numbers and names; names with blanks escaped. The virtual
# driver's have blanks. The Mapper is offered by its name alone, without the device it stands for.
listed() {  # direction
  "$program" --driver virtual devices | awk -v want="$1 devices:" '/^[^ ]/ { on = ($0 == want); next }
    on { n = $1; sub(/^ +-?[0-9]+  /, ""); if (n == "-1") { sub(/  [(]now: .*[)]$/, "") } print n; gsub(/ /, "\\ "); print }'
}
inputs=$(listed Input) outputs=$(listed Output)
[ -n "$inputs" ] && [ -n "$outputs" ] || { echo "no devices listed" >&2; status=1; }
grep -q ' ' <<<"$inputs" || { echo "the virtual input's name has no blank: $inputs" >&2; status=1; }
expect "tonvale-cli --driver virtual record -d " "$inputs"
expect "tonvale-cli --driver virtual record take.wav --device " "$inputs"
expect "tonvale-cli --driver virtual play -d " "$outputs"
expect "tonvale-cli --driver virtual play -d -" "$(grep -E '^-' <<<"$outputs")"
expect "tonvale-cli --driver virtual play -d Virtual" "$(grep -E '^Virtual' <<<"$outputs")"
expect "tonvale-cli --driver virtual caps " "$(listed Input; listed Output)"
expect "tonvale-cli --driver virtual caps -" "$( (listed Input; listed Output; "$program" caps --help | help_options) | grep -e '^-')"
expect "tonvale-cli record -b " "$(printf '%s\n' 8 16 24 32 32f)"

# A listing whose name is broken over two lines (a line break in the name, printed as it came)
# loses neither that device nor the ones after it.
broken_listing() {
  case $* in
    *devices) printf '%s\n' "Driver: virtual" "Input devices:" "   -1  Mapper" "    0  Front" "Speakers" \
      "    1  USB Headset" "Output devices:" "   -1  Mapper" "    0  Line Out" ;;
    *) "$program" "$@" ;;
  esac
}
cli=broken_listing expect "tonvale-cli record -d " "$(printf '%s\n' -1 Mapper 0 Front 1 'USB\ Headset')"
cli=broken_listing expect "tonvale-cli play -d " "$(printf '%s\n' -1 Mapper 0 'Line\ Out')"

# A device name is outside input: it is quoted, never expanded.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
_tonvale_cli_devices() { printf '%s\n' -1 Mapper 0 "Evil \$(touch $work/ran) \`touch $work/ran\` (HDMI)"; }
got=$(complete_line "tonvale-cli record -d Ev")
[ ! -e "$work/ran" ] || { echo "completing a device name ran a command in it" >&2; status=1; }
[ "$got" = "$(printf '%q' "Evil \$(touch $work/ran) \`touch $work/ran\` (HDMI)")" ] || { echo "device name quoted as [$got]" >&2; status=1; }

[ $status -eq 0 ] && echo "commands, options and devices complete"
exit $status
