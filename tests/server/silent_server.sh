#!/bin/sh
# Stands in for a server that starts and then answers nothing; with --mute it does not even
# say that it listens.
case "$*" in
  *--mute*) ;;
  *) echo "listening on nothing at all" ;;
esac
exec sleep 600
