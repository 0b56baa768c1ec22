#!/bin/sh
# Every processor level is compiled for its own instruction set. A weak (COMDAT) symbol in a level's
# object could be merged by the linker with another level's copy, so that code built for a higher
# level runs on behalf of a lower one: none may exist.
status=0
for object in "$@"; do
  case "$object" in *level_*) ;; *) continue ;; esac
  weak=$(nm -C "$object" | grep -E ' [WVu] ')
  if [ -n "$weak" ]; then
    echo "weak symbols in $object:"
    echo "$weak"
    status=1
  fi
done
exit $status
