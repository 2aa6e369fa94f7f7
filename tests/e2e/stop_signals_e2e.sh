# Ctrl+C and SIGTERM at the title menu: each run picks a mode in the mode
# dialog, finds it on disk at once, and the signal ends the game by that
# signal (status 130 or 143 as this shell shows it, never a crash), the mode
# kept. A game started with SIGINT ignored, as a script's background job is,
# lives through a SIGINT and leaves with EXIT.
#
# E2E_STOP_RUNS (default 4) sets the runs for each of SIGINT and SIGTERM,
# E2E_STOP_IGNORED_RUNS (default 1) those with SIGINT ignored.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x

RUNS=${E2E_STOP_RUNS:-4}
IGNORED_RUNS=${E2E_STOP_IGNORED_RUNS:-1}
GAME=$KESTMOOR_BIN

# This script starts the game in its background, where the shell ignores
# SIGINT and SIGQUIT; a game started from a terminal has them at their
# default. Two starters give the game the one or the other.
STARTER_DEFAULT="$E2E_DIR/start-default"
STARTER_IGNORED="$E2E_DIR/start-int-ignored"
printf '#!/bin/sh\nexec env --default-signal=INT,QUIT,TERM "%s"\n' "$GAME" >"$STARTER_DEFAULT"
printf '#!/bin/sh\nexec env --ignore-signal=INT,QUIT --default-signal=TERM "%s"\n' "$GAME" >"$STARTER_IGNORED"
chmod +x "$STARTER_DEFAULT" "$STARTER_IGNORED"

# Gives "default", "ignored" or "caught" for a signal number of the game.
signal_state() {
  local ignored caught bit=$((1 << ($1 - 1)))
  ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$E2E_GAME_PID/status" 2>/dev/null)
  caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$E2E_GAME_PID/status" 2>/dev/null)
  [ -n "$ignored" ] && [ -n "$caught" ] || { echo "unknown"; return; }
  if (((16#$caught & bit) != 0)); then
    echo caught
  elif (((16#$ignored & bit) != 0)); then
    echo ignored
  else
    echo default
  fi
}

expect_signal_state() {
  local seen
  seen=$(signal_state "$1")
  [ "$seen" = "$2" ] || e2e_fail "signal $1 of the game: expected $2, seen $seen"
}

expect_mode_on_disk() {
  e2e_expect_ini gfx card 2
  e2e_expect_ini gfx width "$1"
  e2e_expect_ini gfx height "$2"
}

# A fresh start with only the network section: the mode dialog, Auto
# windowed and the mode row given (2: 640x400, 3: 640x480), the title menu
# in that mode; the mode is on disk before anything else happens.
start_and_choose_mode() {
  local starter=$1 row=$2 width=$3 height=$4
  e2e_game_dir "run-$E2E_GAME_RUN"
  e2e_config
  KESTMOOR_BIN=$starter e2e_game_start
  e2e_find_window
  e2e_expect_window 320 240
  e2e_expect_mode_dialog 0 0
  e2e_key Down
  e2e_expect_mode_dialog 1 0
  e2e_key Down
  e2e_expect_mode_dialog 2 0
  e2e_key Tab
  local r
  for r in $(seq 1 "$row"); do
    e2e_key Down
    e2e_expect_mode_dialog 2 "$r"
  done
  e2e_key Return
  e2e_expect_window "$width" "$height"
  e2e_expect_title 0
  expect_mode_on_disk "$width" "$height"
}

# The game ended by the signal itself, wrote nothing about it, kept the mode.
expect_ended_by() {
  local number=$1 width=$2 height=$3
  e2e_wait_exit 10
  [ "$E2E_STATUS" = $((128 + number)) ] ||
    e2e_fail "exit status: expected $((128 + number)), seen $E2E_STATUS$(e2e_describe_status "$E2E_STATUS")"
  if grep -q "Shutting down Allegro" "$E2E_GAME_DIR/stderr"; then
    e2e_fail "the library's own handler ran: $(grep "Shutting down Allegro" "$E2E_GAME_DIR/stderr")"
  fi
  expect_mode_on_disk "$width" "$height"
}

for run in $(seq 1 "$RUNS"); do
  for stop in INT TERM; do
    # Every other run another mode, so that no earlier choice can pass for this one.
    if [ $((run % 2)) = 1 ]; then row=2 width=640 height=400; else row=3 width=640 height=480; fi
    e2e_step "SIG$stop run $run: the chosen mode on disk at the title menu, the stop signals at their default"
    start_and_choose_mode "$STARTER_DEFAULT" "$row" "$width" "$height"
    expect_signal_state 2 default
    expect_signal_state 3 default
    expect_signal_state 15 default

    e2e_step "SIG$stop run $run: the game ends by the signal with the mode kept"
    number=$(kill -l "$stop")
    kill -"$stop" "$E2E_GAME_PID"
    expect_ended_by "$number" "$width" "$height"
  done
done

for run in $(seq 1 "$IGNORED_RUNS"); do
  e2e_step "ignored run $run: SIGINT ignored at the start stays ignored"
  start_and_choose_mode "$STARTER_IGNORED" 2 640 400
  expect_signal_state 2 ignored
  expect_signal_state 3 ignored
  expect_signal_state 15 default
  kill -INT "$E2E_GAME_PID"
  e2e_settle 1
  e2e_expect_running "after a SIGINT that is ignored"
  e2e_expect_title 0

  e2e_step "ignored run $run: after the SIGINT the menu works and EXIT ends with status 0"
  e2e_key Up
  e2e_expect_title 2
  e2e_key Return
  e2e_expect_exit 0
  grep -q "Shutting down Allegro" "$E2E_GAME_DIR/stderr" && e2e_fail "the library's own handler ran"
  expect_mode_on_disk 640 400
  e2e_expect_ini network server 127.0.0.1
done

e2e_pass
