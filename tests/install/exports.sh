#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library exports the public API only: every name of namespace tonvale that it exports
# is declared in a public header, and its SONAME carries the major version. A Windows DLL (SONAME
# given as "-") is read through its export table.
# Usage: exports.sh LIBRARY SONAME INCLUDE_DIR...
set -euo pipefail
library=$1 soname=$2
shift 2
exported() {
  if [ "$soname" = - ]; then
    x86_64-w64-mingw32-objdump -p "$library" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NF == 3 {print $3}'
  else
    nm -D --defined-only "$library" | awk '{print $NF}'
  fi
}
if [ "$soname" != - ]; then
  readelf -d "$library" | grep -q "Library soname: \[$soname\]" || { echo "SONAME is not $soname" >&2; exit 1; }
fi
# Only symbols whose mangled name is of namespace tonvale (functions, vtables, type info, thunks):
# a library template instantiated for a tonvale type (std::vector<tonvale::X>) is not the API's.
names=$(exported \
  | grep -E '^_Z(T[VIS]|Th-?[0-9]+_|Tv-?[0-9]+_-?[0-9]+_)?NK?7tonvale' | c++filt \
  | sed -E 's/^(typeinfo name for |typeinfo for |vtable for |non-virtual thunk to |virtual thunk to |VTT for )//' \
  | grep -E '^tonvale::' | sed -E 's/^tonvale::([A-Za-z_0-9]+).*/\1/' | sort -u)
[ -n "$names" ] || { echo "$library exports nothing of tonvale" >&2; exit 1; }
bad=0
for name in $names; do
  if ! grep -rqw -- "$name" "$@"; then
    echo "exported but in no public header: tonvale::$name" >&2
    bad=1
  fi
done
echo "$(wc -w <<<"$names") public names exported"
exit $bad
