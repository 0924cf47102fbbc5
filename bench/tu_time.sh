#!/bin/sh
# Compiler and linker launcher for bench/ci_time.sh: runs the command and appends
# "user-s system-s wall-s compile|link OUTPUT" to $DRAVON_TU_LOG.
out=""
prev=""
kind=link
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  [ "$a" = "-c" ] && kind=compile
  prev=$a
done
case $out in /*) ;; *) out=$PWD/$out ;; esac
exec /usr/bin/time -a -o "${DRAVON_TU_LOG:?}" -f "%U %S %e $kind ${out#"${DRAVON_TU_STRIP:-}"}" "$@"
