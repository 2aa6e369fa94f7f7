# Helpers for the network scenarios that play a real hosting game against
# the scripted joined lord (scripted_lord.cpp) on the real lobby server:
# the host's way into the War Room and its game, the scripted lord and the
# stranger, and the host's orders screen. Sourced after harness.sh.
#
# Environment: KESTMOOR_LORD (the scripted lord), else found in the build.

LORD_BIN=${KESTMOOR_LORD:-${KESTMOOR_BUILD:-}/tests/kestmoor-scripted-lord}
LORD_PID=""
LORD_LOG=""
LORD_RUN=0
STRANGER_PID=""
STRANGER_LOG=""
STRANGER_RUN=0
STRANGER_ANSWER=""

net_lord_cleanup() {
  local pid
  for pid in "$LORD_PID" "$STRANGER_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  e2e_cleanup
}

# The harness's set-up and the private X server; the scripted lord and the
# stranger are ended with the scenario.
net_init() {
  e2e_init
  trap net_lord_cleanup EXIT
  [ -x "$LORD_BIN" ] || e2e_fail "no scripted lord at $LORD_BIN (set KESTMOOR_LORD or KESTMOOR_BUILD)"
  e2e_start_x
}

net_field=$(e2e_game_colour 0)
net_black=$(e2e_game_colour 15)

# Fails the step, showing the last lines of the scripted lord and of the server.
net_fail() {
  if [ -n "$LORD_LOG" ] && [ -s "$LORD_LOG" ]; then
    printf -- '--- scripted lord (last lines of %s) ---\n' "$(basename "$LORD_LOG")" >&2
    grep -v "^[0-9]* talk " "$LORD_LOG" | tail -n 12 >&2
  fi
  if [ -s "$E2E_DIR/server.log" ]; then
    printf -- '--- lobby server (last lines) ---\n' >&2
    tail -n 8 "$E2E_DIR/server.log" >&2
  fi
  e2e_fail "$@"
}

# ---------------------------------------------------------------- the host

# Starts the hosting game in a 320x200 window; it enters the War Room under
# the name and makes a game for two there with "/create 2".
host_start() {
  local name=$1
  e2e_game_dir host
  e2e_config_windowed 320 200
  e2e_game_start
  e2e_find_window
  e2e_expect_title 0
  host_create "$name"
}

# From the title menu: the War Room under the name, then "/create 2". The
# server log's lines from the name on are this visit's (see net_log_since).
host_create() {
  local name=$1
  net_log_mark
  e2e_key Down
  e2e_expect_title 1
  e2e_key Return
  e2e_wait_name_prompt
  e2e_type "$name"
  e2e_key Tab Return
  net_wait_log "name #[0-9]+ $name\$"
  # From here on: a connection of an earlier visit has gone before the name came.
  net_log_mark
  e2e_type "/create 2"
  e2e_key Return
  net_wait_log "game made '$name' for 2 lords"
}

# ---------------------------------------------------------------- the server log

NET_LOG_MARK=0

# Marks the end of the server log: net_log_since looks at what follows.
net_log_mark() { NET_LOG_MARK=$(wc -l <"$E2E_DIR/server.log"); }

# The server log's lines after the mark that match (an extended regular expression).
net_log_since() { tail -n +$((NET_LOG_MARK + 1)) "$E2E_DIR/server.log" | grep -E -- "$1"; }

# Waits up to $2 seconds (default 10) for a line after the mark.
net_wait_log() {
  local start=$EPOCHREALTIME limit
  limit=$(e2e_scaled "${2:-10}")
  until net_log_since "$1" >/dev/null; do
    e2e_before "$start" "$limit" || net_fail "the server log shows no \"$1\""
    sleep 0.1
  done
}

# Fails when the server has let the host go since the mark.
net_expect_host_kept() {
  local gone
  gone=$(net_log_since "(dropped|closing|disconnect) #[0-9]+ $1\b|game ended '$1'")
  [ -z "$gone" ] || net_fail "the server let $1 go: $gone"
}

# The host's orders screen: its top line in lord 1's colour.
host_wait_looking() {
  e2e_wait_text "${2:-15}" 8 0 "$(e2e_game_colour 5)" "$net_field" "$1 LOOKING (CTRL TO END)"
}

# Holding CTRL ends the orders; the game reads it while it is down.
host_end_orders() { e2e_hold_ctrl; }

# Ends the host's orders and waits for the turn to be resolved and its next
# orders screen: the march's "HIT SPACE" screen first, so that the orders
# screen seen after it is the next turn's.
host_next_turn() {
  host_end_orders
  e2e_wait_text "${2:-10}" 8 0 "$net_black" "$net_field" "HIT SPACE TO SEE ARMIES MARCH"
  host_wait_looking "$1" "${3:-20}"
}

# Sends keys to the host's window in one go, 40 ms apart: the orders screen
# reads one key of its buffer a tick.
host_keys() {
  e2e_expect_running "before sending keys $*"
  [ $# -gt 0 ] || return 0
  e2e_lag_stop
  xdotool windowfocus --sync "$E2E_WIN" key --delay 40 "$@" 2>/dev/null || e2e_fail "could not send keys $*"
  e2e_lag
  sleep "$(e2e_scaled 0.3)"
}

# Leaves the game from the orders screen with Esc and "Y": the title menu.
host_quit_game() {
  e2e_key Escape
  e2e_wait_text 5 8 160 "$net_black" "$net_field" "REALLY QUIT (Y/N)?"
  e2e_key y Return
  e2e_expect_title 0
}

# Leaves the game and ends the program from the title menu: status 0.
host_exit() {
  host_quit_game
  e2e_key Up
  e2e_expect_title 2
  e2e_key Return
  e2e_expect_exit 0
}

# ---------------------------------------------------------------- the scripted lord

# Starts the scripted lord in the background: lord_start NAME GAME MODE [OPTIONS].
lord_start() {
  local name=$1 game=$2 mode=$3
  shift 3
  LORD_RUN=$((LORD_RUN + 1))
  LORD_LOG="$E2E_DIR/lord-$LORD_RUN-$name.log"
  "$LORD_BIN" --seconds "$(e2e_scaled 150 | cut -d. -f1)" "$@" lord "$name" "$game" "$mode" >"$LORD_LOG" 2>&1 &
  LORD_PID=$!
  e2e_log "scripted lord $name ($mode) started (pid $LORD_PID)"
}

lord_running() { [ -n "$LORD_PID" ] && kill -0 "$LORD_PID" 2>/dev/null; }

# The scripted lord's lines of the event (an extended regular expression
# for what follows the time), without the time.
lord_lines() { sed -nE "s/^[0-9]+ ($1)\$/\\1/p" "$LORD_LOG"; }

lord_has() { [ -n "$(lord_lines "$1")" ]; }

# The time in ms of the first line of the event.
lord_time() { sed -nE "s/^([0-9]+) ($1)\$/\\1/p" "$LORD_LOG" | head -n 1; }

# Waits for a line of the scripted lord: lord_wait SECONDS "what" EVENT;
# with BAD and "meaning" after them, a line of the event BAD fails at once.
lord_wait() {
  local limit start=$EPOCHREALTIME what=$2 event=$3 bad=${4:-} meaning=${5:-}
  limit=$(e2e_scaled "$1")
  until lord_has "$event"; do
    if [ -n "$bad" ] && lord_has "$bad"; then
      net_fail "$meaning: \"$(lord_lines "$bad" | head -n 1)\" came before $what"
    fi
    if ! lord_running && ! lord_has "$event"; then
      net_fail "the scripted lord ended ($(tail -n 1 "$LORD_LOG")) without $what (\"$event\")"
    fi
    e2e_before "$start" "$limit" || net_fail "waited ${limit}s for $what (\"$event\") from the scripted lord"
    sleep 0.05
  done
}

# The scripted lord's lines from "move FROM" up to "move TO": its turn FROM,
# the resolution and the turn start of TO, times left out.
lord_turn_lines() {
  awk -v from="move $1" -v to="move $2" '
    { line = $0; sub(/^[0-9]+ /, "", line) }
    line == from { on = 1; next }
    line == to { exit }
    on { print line }' "$LORD_LOG"
}

# The armies of the list that came just before "move N": "id x y owner troops stationed".
lord_armies_before() {
  awk -v to="move $1" '
    { line = $0; sub(/^[0-9]+ /, "", line) }
    line ~ /^army-list / { n = 0; delete list; next }
    line ~ /^army / { sub(/^army /, "", line); list[n++] = line; next }
    line == to { for (i = 0; i < n; i++) print list[i]; exit }' "$LORD_LOG"
}

# Waits for the scripted lord to end; its exit status goes into LORD_STATUS.
lord_wait_exit() {
  local limit start=$EPOCHREALTIME
  limit=$(e2e_scaled "$1")
  while lord_running; do
    e2e_before "$start" "$limit" || net_fail "the scripted lord did not end within ${limit}s"
    sleep 0.05
  done
  wait "$LORD_PID" 2>/dev/null
  LORD_STATUS=$?
  LORD_PID=""
}

# ---------------------------------------------------------------- the stranger

# Starts a stranger asking for the name, in the background.
stranger_start() {
  STRANGER_RUN=$((STRANGER_RUN + 1))
  STRANGER_LOG="$E2E_DIR/stranger-$STRANGER_RUN.log"
  "$LORD_BIN" --seconds 20 stranger "$1" >"$STRANGER_LOG" 2>&1 &
  STRANGER_PID=$!
}

# Waits for the stranger's answer: STRANGER_ANSWER is "auok MS" or "note MS TEXT".
stranger_wait() {
  local limit start=$EPOCHREALTIME
  limit=$(e2e_scaled 25)
  while kill -0 "$STRANGER_PID" 2>/dev/null; do
    e2e_before "$start" "$limit" || net_fail "the stranger got no answer within ${limit}s"
    sleep 0.05
  done
  wait "$STRANGER_PID" 2>/dev/null
  STRANGER_PID=""
  STRANGER_ANSWER=$(sed -nE 's/^[0-9]+ ((auok|note) .*)$/\1/p' "$STRANGER_LOG" | head -n 1)
  [ -n "$STRANGER_ANSWER" ] || net_fail "the stranger got no answer: $(tr '\n' ';' <"$STRANGER_LOG")"
  e2e_log "stranger: $STRANGER_ANSWER"
}

# Checks that a stranger asking for the name is refused with a note.
expect_stranger_refused() {
  stranger_start "$1"
  stranger_wait
  case "$STRANGER_ANSWER" in
    note*) ;;
    *) net_fail "a stranger asking for the name $1: expected a refusal (a note), got \"$STRANGER_ANSWER\"" ;;
  esac
}
