#!/bin/sh
# check_exports.sh <objdump> <module> <list>
# The module exports exactly the names in the list, one a line. The channel
# class is exported whole, so every member function it gains is a name here:
# helpers belong in the source files as functions of the channel's state.
# binutils 2.40 lists an export as "[   0] GetType", 2.44 as
# "[   0] +base[   1]  0000 GetType" under a heading "Ordinal Hint Name":
# the name is the last field of each line that starts with "[".
set -eu
objdump=$1 module=$2 list=$3
"$objdump" -p "$module" > exports.txt
awk '/\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
     names && /^[[:space:]]*$/ { names = 0 }
     names && /^[[:space:]]*\[/ { print $NF }' exports.txt | LC_ALL=C sort > exports.names
# The host finds its entry points by their undecorated names.
grep -qx GetType exports.names
grep -qx InitDLL exports.names
if ! LC_ALL=C sort "$list" | diff -u - exports.names; then
  echo "the module's exports (+) differ from $list (-)" >&2
  exit 1
fi
