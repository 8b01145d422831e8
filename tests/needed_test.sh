#!/bin/sh
# The program needs no shared library but the system's C library: a Linux
# program names only libc.so.6 (and perhaps its dynamic loader), or nothing
# where it is static; a Windows program only Windows' own DLLs, no C++ or
# GCC runtime. A use of the C++ runtime that crept in fails here.
# usage: needed_test.sh elf READELF PROGRAM | needed_test.sh pe OBJDUMP PROGRAM
set -eu
kind=$1 tool=$2 program=$3
case $kind in
  elf) needed=$("$tool" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
       allowed='^(libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$' ;;
  pe) needed=$("$tool" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
      allowed='^(KERNEL32|SHELL32|msvcrt|ADVAPI32|USER32|ntdll)\.dll$' ;;
  *) echo "usage: needed_test.sh elf|pe TOOL PROGRAM"; exit 2 ;;
esac
extra=$(printf '%s\n' "$needed" | grep -v '^$' | grep -Eiv "$allowed" || true)
if [ -n "$extra" ]; then
  echo "$program needs, besides the C library:"
  echo "$extra"
  exit 1
fi
echo "$program needs: $(printf '%s ' $needed)"
