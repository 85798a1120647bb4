#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page of the window documents every option that tonvale --help names, and every
# option it documents is taken (with --help after it, so no window opens).
# Usage: window_options.sh PROGRAM MANPAGE
set -euo pipefail
program=$1 page=$2
export QT_QPA_PLATFORM=offscreen
status=0
help=$("$program" --help)
listed=$(grep -oE '(^|[^a-zA-Z0-9-])--?[a-z][a-z-]*|\[--\]' <<<"$help" | grep -oE -- '--?[a-z-]*' | sort -u)
documented=$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH / { on = 0 } on && tp { print; tp = 0 } on && /^\.TP/ { tp = 1 }' "$page" \
  | sed 's/\\-/-/g' | grep -oE -- '--?[a-z-]*' | sort -u)
for option in $listed; do
  grep -qxF -- "$option" <<<"$documented" || { echo "tonvale --help names $option, the page does not" >&2; status=1; }
done
for option in $documented; do
  [ "$option" = -- ] && continue
  "$program" "$option" --help >/dev/null || { echo "tonvale does not take $option" >&2; status=1; }
done
"$program" --version | grep -qx "tonvale [0-9][0-9.]*" || { echo "tonvale --version: $("$program" --version)" >&2; status=1; }
[ $status -eq 0 ] && echo "options match: $(echo $documented)"
exit $status
