# The War Room against the real lobby server on 127.0.0.1 port 36927, with
# two games side by side: Bo enters first, then Ann; they see each other in
# the user list, Ann's chat line reaches Bo, both list the games, Ann
# creates one and leaves with "/QUIT" (Bo sees her go), Bo leaves with Esc
# (no disconnect), and Ann's second visit starts with an empty name. Then a
# game with no server to reach shows the FAILED text and a key goes back.
#
# When this machine allows it, the scenario runs in a network namespace of
# its own: a lobby server or a stand-in of another test run on this machine
# (the lock below reaches only this run's tests) then cannot answer the game
# that must find nothing on the port. Otherwise its CTest lock keeps the
# other War Room tests of this run off the port.
if [ -z "${E2E_OWN_NET:-}" ] && unshare -rn true 2>/dev/null; then
  export E2E_OWN_NET=1
  exec unshare -rn bash -c 'ip link set lo up 2>/dev/null; exec bash "$0"' "$0"
fi
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x

A_PID="" A_WIN="" A_DIR=""
B_PID="" B_WIN="" B_DIR=""
C_PID="" C_WIN="" C_DIR=""

war_room_cleanup() {
  local pid
  for pid in "$A_PID" "$B_PID" "$C_PID"; do
    [ -n "$pid" ] && [ "$pid" != "$E2E_GAME_PID" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  e2e_cleanup
}
trap war_room_cleanup EXIT

e2e_lobby_screen_helpers

# ---------------------------------------------------------------- two games

# Makes game A, B or C the one that the harness functions act on.
use_game() {
  if [ "$CURRENT" = A ]; then A_PID=$E2E_GAME_PID A_WIN=$E2E_WIN A_DIR=$E2E_GAME_DIR; fi
  if [ "$CURRENT" = B ]; then B_PID=$E2E_GAME_PID B_WIN=$E2E_WIN B_DIR=$E2E_GAME_DIR; fi
  if [ "$CURRENT" = C ]; then C_PID=$E2E_GAME_PID C_WIN=$E2E_WIN C_DIR=$E2E_GAME_DIR; fi
  CURRENT=$1
  if [ "$1" = A ]; then E2E_GAME_PID=$A_PID E2E_WIN=$A_WIN E2E_GAME_DIR=$A_DIR; fi
  if [ "$1" = B ]; then E2E_GAME_PID=$B_PID E2E_WIN=$B_WIN E2E_GAME_DIR=$B_DIR; fi
  if [ "$1" = C ]; then E2E_GAME_PID=$C_PID E2E_WIN=$C_WIN E2E_GAME_DIR=$C_DIR; fi
}
CURRENT=""

# Finds a game window other than the ones given (the earlier games').
find_other_window() {
  local others=" $* " start=$EPOCHREALTIME limit w
  limit=$(e2e_scaled 10)
  while :; do
    for w in $(xdotool search --onlyvisible --name '^Kestmoor$' 2>/dev/null); do
      if [[ "$others" != *" $w "* ]]; then E2E_WIN=$w; return 0; fi
    done
    e2e_expect_running "waiting for the second window"
    e2e_before "$start" "$limit" || e2e_fail "no second Kestmoor window within ${limit}s"
    sleep 0.1
  done
}

# Starts a game in a 320x200 window at (x, y), so that the games fit side
# by side; the windows of the games already running are given.
start_game() {
  local name=$1 x=$2 y=$3
  shift 3
  e2e_game_dir "game-$name"
  e2e_config_windowed 320 200
  e2e_game_start
  if [ $# -gt 0 ]; then find_other_window "$@"; else e2e_find_window; fi
  [ "$x,$y" = 0,0 ] || xdotool windowmove --sync "$E2E_WIN" "$x" "$y" || e2e_fail "could not move the window"
  e2e_expect_title 0
}

# ---------------------------------------------------------------- the scenario

e2e_step "the lobby server"
build_gui_font
e2e_lobby_start 20

e2e_step "two games at the title menu"
use_game B
start_game b 400 0
B_WIN=$E2E_WIN
use_game A
start_game a 0 0 "$B_WIN"

e2e_step "Bo enters the lobby and is listed"
use_game B
enter_lobby Bo
wait_user 0 "Bo"
e2e_wait_lobby_log "name #[0-9]* Bo"

e2e_step "Ann enters; both lists show both names, newest first"
use_game A
enter_lobby Ann
wait_user 0 "Ann"
wait_user 1 "Bo"
use_game B
wait_log_line 4 "*** Ann has entered."
wait_user 0 "Ann"
wait_user 1 "Bo"

e2e_step "Ann's chat line is logged on both screens"
use_game A
say "hello Bo"
wait_log_line 4 "Me> hello Bo"
input_line_is "" || e2e_fail "the input line kept the text: $E2E_SEEN"
use_game B
wait_log_line 5 "Ann> hello Bo"

e2e_step "the game list, empty and then with Ann's game"
use_game A
say "/games"
wait_log_line 5 "*** Game List:"
wait_log_line 6 " Empty."
log_line_is 7 "                           " || e2e_fail "line 7 is not empty: $E2E_SEEN"
wait_log_line 8 "Use the CREATE command to"
wait_log_line 9 "make one."
say "/create 2"
e2e_wait_lobby_log "game made 'Ann' for 2 lords"
wait_log_line 10 "*** Your game Ann for 2"
use_game B
say "/GAMES"
wait_log_line 6 "*** Game List:"
wait_log_line 7 " Ann: (1/2)"

e2e_step "Ann leaves with /QUIT: the title menu, a disconnect, and Bo sees her go"
use_game A
say "/QUIT"
e2e_expect_title 0
e2e_wait_lobby_log "disconnect #[0-9]* Ann"
use_game B
wait_log_line 8 "*** Ann has left."
wait_user 0 "Bo"
user_is 1 "   " || e2e_fail "Ann is still listed: $E2E_SEEN"

e2e_step "Bo leaves with Esc: the title menu, and no disconnect"
e2e_key Escape
e2e_expect_title 0
sleep "$(e2e_scaled 2)"
e2e_lobby_log_has "disconnect #[0-9]* Bo" && e2e_fail "Esc in the lobby disconnected Bo"

e2e_step "Ann's second visit starts with an empty name; Esc goes back"
use_game A
enter_war_room
[ "$(e2e_cell_count 144 84 "$white")" = 64 ] || e2e_fail "no cursor at the start of the name field"
for x in 152 160 168 176 184 192 200 208 216; do
  [ "$(e2e_cell_count "$x" 84 "$black")" = 64 ] || e2e_fail "the name field is not empty at x $x"
done
e2e_key Escape
e2e_expect_title 0

e2e_step "the server stops; a third game starts before the two leave"
e2e_lobby_stop
# The X server starts afresh when its last client goes: the third game
# connects while the others still run.
use_game C
start_game c 0 300 "$A_WIN" "$B_WIN"
for g in A B; do
  use_game $g
  e2e_key Up
  e2e_expect_title 2
  e2e_key Return
  e2e_expect_exit 0
  if [ $g = A ]; then A_PID=""; else B_PID=""; fi
done

e2e_step "no server to reach: FAILED on the top line, and a key goes back"
# The server is gone, and the namespace (or the lock) keeps the other War
# Room tests away: nothing answers on the port.
use_game C
enter_war_room
e2e_type "Cy"
e2e_key Tab Return
e2e_wait_text 5 0 0 "$white" "$black" " TRYING TO JOIN WAR ROOM...             "
trying=$EPOCHREALTIME
e2e_wait_text 15 0 0 "$white" "$black" " TRYING TO JOIN WAR ROOM... FAILED!  :( "
e2e_log "FAILED! seen $(awk -v a="$trying" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s after the TRYING text"
e2e_key space
e2e_expect_title 0
e2e_key Up
e2e_expect_title 2
e2e_key Return
e2e_expect_exit 0
C_PID=""

e2e_pass
