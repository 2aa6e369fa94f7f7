#!/usr/bin/env bash
# Without a display the game ends at once with status 1 and one line on
# standard error that says it needs a display and which one it tried: once
# with DISPLAY unset, once with DISPLAY=:97 where no X server runs. No
# signal, no core, config.ini as it was. Needs no X server of its own.
#
# Environment: KESTMOOR_BIN and KESTMOOR_DATA, or KESTMOOR_BUILD alone.
# E2E_KEEP=1 keeps the temp directory after a pass too.

set -u -o pipefail

NAME=$(basename "$0" .sh)
KEEP=${E2E_KEEP:-0}
STEP="start"
FAILED=0
DIR=""
LOCK=""
NOWHERE=97

log() { printf '[%s] %s\n' "$NAME" "$*"; }
step() {
  STEP="$*"
  log "step: $STEP"
}

fail() {
  FAILED=1
  printf '[%s] FAIL in step "%s": %s\n' "$NAME" "$STEP" "$*" >&2
  if [ -n "$DIR" ]; then
    local out
    for out in "$DIR"/game/stdout "$DIR"/game/stderr; do
      [ -s "$out" ] && { printf -- '--- %s ---\n' "$(basename "$out")" >&2; tail -n 15 "$out" >&2; }
    done
    printf '[%s] kept for inspection: %s\n' "$NAME" "$DIR" >&2
  fi
  exit 1
}

cleanup() {
  [ -n "$LOCK" ] && rm -f "$LOCK"
  if [ -n "$DIR" ] && [ "$FAILED" = 0 ]; then
    if [ "$KEEP" = 0 ]; then rm -rf "$DIR"; else log "kept: $DIR"; fi
  fi
}
trap cleanup EXIT
trap 'fail "interrupted"' INT TERM

if [ -z "${KESTMOOR_BIN:-}" ] && [ -n "${KESTMOOR_BUILD:-}" ]; then KESTMOOR_BIN=$KESTMOOR_BUILD/kestmoor; fi
if [ -z "${KESTMOOR_DATA:-}" ] && [ -n "${KESTMOOR_BUILD:-}" ]; then KESTMOOR_DATA=$KESTMOOR_BUILD/data; fi
[ -n "${KESTMOOR_BIN:-}" ] && [ -n "${KESTMOOR_DATA:-}" ] || fail "set KESTMOOR_BIN and KESTMOOR_DATA (or KESTMOOR_BUILD)"
[ -x "$KESTMOOR_BIN" ] || fail "game binary not found: $KESTMOOR_BIN"
[ -f "$KESTMOOR_DATA/c64font.pcx" ] || fail "no generated data in $KESTMOOR_DATA"
# The game runs in a directory of its own: both paths must hold from there.
KESTMOOR_BIN=$(cd "$(dirname "$KESTMOOR_BIN")" && pwd)/$(basename "$KESTMOOR_BIN")
KESTMOOR_DATA=$(cd "$KESTMOOR_DATA" && pwd)

DIR=$(mktemp -d "${TMPDIR:-/tmp}/kestmoor-e2e.$NAME.XXXXXX") || { echo "no temp dir" >&2; exit 1; }
GAME=$DIR/game
mkdir -p "$GAME/data"
for f in "$KESTMOOR_DATA"/*; do ln -s "$f" "$GAME/data/"; done
cat >"$GAME/config.ini" <<'INI'
[network]
server = 127.0.0.1

[gfx]
card = 2
width = 640
height = 400
INI
cp "$GAME/config.ini" "$DIR/config.before"

step "no X server on :$NOWHERE, and none can start there while the test runs"
# An X server refuses a display whose lock file names a live process: ours.
# A lock of a process that is gone is stale; one held by a live process (an
# X server, or this test of another build) is waited for a while.
take_lock() {
  local file=/tmp/.X$NOWHERE-lock holder waited=0
  while ! (set -o noclobber; printf '%10d\n' $$ >"$file") 2>/dev/null; do
    holder=$(tr -dc '0-9' <"$file" 2>/dev/null)
    if [ -n "$holder" ] && ! kill -0 "$holder" 2>/dev/null; then
      rm -f "$file"
      continue
    fi
    [ "$waited" -ge 60 ] && fail "$file names process ${holder:-?}, still running: an X server may run on :$NOWHERE"
    sleep 1
    waited=$((waited + 1))
  done
  LOCK=$file
}
take_lock
[ -e "/tmp/.X11-unix/X$NOWHERE" ] && fail "a socket /tmp/.X11-unix/X$NOWHERE exists"
grep -q "@/tmp/.X11-unix/X$NOWHERE\$" /proc/net/unix 2>/dev/null && fail "an abstract X socket for :$NOWHERE is open"
port=$(printf '%04X' $((6000 + NOWHERE)))
awk -v p=":$port" '$2 ~ p"$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null &&
  fail "something listens on TCP port $((6000 + NOWHERE))"

# Runs the game in its directory with the environment given; sets STATUS.
run_game() {
  rm -f "$GAME"/core "$GAME"/core.* "$GAME/stdout" "$GAME/stderr"
  (cd "$GAME" && ulimit -c unlimited 2>/dev/null; exec timeout -s KILL 30 env "$@" "$KESTMOOR_BIN" \
    >"$GAME/stdout" 2>"$GAME/stderr" </dev/null)
  STATUS=$?
}

# Checks the run: status 1, no signal, no core, one line of stderr holding
# each text given, config.ini as it was.
expect_refusal() {
  [ "$STATUS" = 137 ] && fail "the game did not end within 30 s (killed)"
  [ "$STATUS" -gt 128 ] && fail "the game died of signal $((STATUS - 128)), status $STATUS"
  [ "$STATUS" = 1 ] || fail "exit status: expected 1, seen $STATUS"
  compgen -G "$GAME/core*" >/dev/null && fail "a core file was left: $(ls "$GAME"/core*)"
  local lines text
  lines=$(wc -l <"$GAME/stderr")
  [ "$lines" = 1 ] || fail "standard error: expected one line, seen $lines: $(head -c 400 "$GAME/stderr")"
  for text in "$@"; do
    grep -qF -- "$text" "$GAME/stderr" || fail "standard error: expected '$text', seen '$(cat "$GAME/stderr")'"
  done
  cmp -s "$DIR/config.before" "$GAME/config.ini" ||
    fail "config.ini changed: $(diff "$DIR/config.before" "$GAME/config.ini" | head -n 10)"
  log "status 1: $(cat "$GAME/stderr")"
}

step "DISPLAY unset"
run_game -u DISPLAY
expect_refusal "needs a display" "DISPLAY is not set"

step "DISPLAY=:$NOWHERE, where no X server runs"
run_game DISPLAY=:$NOWHERE
expect_refusal "needs a display" "DISPLAY=:$NOWHERE"

log "PASS"
exit 0
