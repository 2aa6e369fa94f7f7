# A network game for two against the real lobby server on 127.0.0.1: Ann
# creates a game in the War Room and Bo joins it; both get the map and their
# orders screens with the lords' status panel; Bo's chat line and Ann's
# reach both message strips; both end their orders and a turn is resolved
# and replayed; Ann quits; Bo ends his orders and waits for a host who will
# not come back; the server stops and Bo's game shows the title menu again.
#
# When this machine allows it, the scenario runs in a network namespace of
# its own, so that its server's port cannot clash with another scenario's.
if [ -z "${E2E_OWN_NET:-}" ] && unshare -rn true 2>/dev/null; then
  export E2E_OWN_NET=1
  exec unshare -rn bash -c 'ip link set lo up 2>/dev/null; exec bash "$0"' "$0"
fi
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x

A_PID="" A_WIN="" A_DIR=""
B_PID="" B_WIN="" B_DIR=""

network_cleanup() {
  local pid
  for pid in "$A_PID" "$B_PID"; do
    [ -n "$pid" ] && [ "$pid" != "$E2E_GAME_PID" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  e2e_cleanup
}
trap network_cleanup EXIT

field=$(e2e_game_colour 0)
black=$(e2e_game_colour 15)
ann_colour=$(e2e_game_colour 5)
bo_colour=$(e2e_game_colour 6)

# Makes game A or B the one that the harness functions act on.
use_game() {
  if [ "$CURRENT" = A ]; then A_PID=$E2E_GAME_PID A_WIN=$E2E_WIN A_DIR=$E2E_GAME_DIR; fi
  if [ "$CURRENT" = B ]; then B_PID=$E2E_GAME_PID B_WIN=$E2E_WIN B_DIR=$E2E_GAME_DIR; fi
  CURRENT=$1
  if [ "$1" = A ]; then E2E_GAME_PID=$A_PID E2E_WIN=$A_WIN E2E_GAME_DIR=$A_DIR; fi
  if [ "$1" = B ]; then E2E_GAME_PID=$B_PID E2E_WIN=$B_WIN E2E_GAME_DIR=$B_DIR; fi
}
CURRENT=""

# Finds a game window other than the one given (the first game's).
find_other_window() {
  local other=$1 start=$EPOCHREALTIME limit w
  limit=$(e2e_scaled 10)
  while :; do
    for w in $(xdotool search --onlyvisible --name '^Kestmoor$' 2>/dev/null); do
      if [ "$w" != "$other" ]; then E2E_WIN=$w; return 0; fi
    done
    e2e_expect_running "waiting for the second window"
    e2e_before "$start" "$limit" || e2e_fail "no second Kestmoor window within ${limit}s"
    sleep 0.1
  done
}

# Starts a game in a 320x200 window at (x, 0), so that two fit side by side.
start_game() {
  local name=$1 x=$2 other=${3:-}
  e2e_game_dir "game-$name"
  e2e_config_windowed 320 200
  e2e_game_start
  if [ -n "$other" ]; then find_other_window "$other"; else e2e_find_window; fi
  [ "$x" = 0 ] || xdotool windowmove --sync "$E2E_WIN" "$x" 0 || e2e_fail "could not move the window"
  e2e_expect_title 0
}

# How often the game traced a received message with the tag.
traced() { grep -c "^Received PacketBox \[0x[0-9a-f]*\]: $1\$" "$E2E_GAME_DIR/stdout"; }

wait_traced() {
  local tag=$1 count=$2 start=$EPOCHREALTIME limit
  limit=$(e2e_scaled "${3:-10}")
  until [ "$(traced "$tag")" -ge "$count" ]; do
    e2e_before "$start" "$limit" || e2e_fail "game $CURRENT traced \"$tag\" $(traced "$tag") times, not $count"
    sleep 0.1
  done
}

# Enters the lobby under a name (the name dialog's OK takes it).
enter_lobby() {
  e2e_key Down
  e2e_expect_title 1
  e2e_key Return
  e2e_wait_name_prompt
  e2e_type "$1"
  e2e_key Tab Return
  e2e_wait_lobby_log "name #[0-9]* $1\$"
}

say() {
  e2e_type "$1"
  e2e_key Return
}

# The orders screen's top line of a lord, in the lord's colour.
wait_looking() { e2e_wait_text "${3:-15}" 8 0 "$2" "$field" "$1 LOOKING (CTRL TO END)"; }

# The status panel's cell of a lord shows the lord's colour.
panel_cell_is() {
  local n
  n=$(e2e_cell_count 312 $((8 * $1)) "$2")
  E2E_SEEN="$n pixels of $2 in lord $1's cell"
  [ "$n" -ge 40 ]
}

end_orders() { e2e_hold_ctrl; }

# ---------------------------------------------------------------- the scenario

e2e_step "the lobby server"
e2e_lobby_start 30

e2e_step "two games at the title menu"
use_game B
start_game b 400
B_WIN=$E2E_WIN
use_game A
start_game a 0 "$B_WIN"

e2e_step "both enter the War Room; Ann makes a game for two and Bo joins it"
enter_lobby Ann
use_game B
enter_lobby Bo
use_game A
say "/create 2"
e2e_wait_lobby_log "game made 'Ann' for 2 lords"
use_game B
say "/join Ann"
e2e_wait_lobby_log "game started 'Ann' with 2 lords"

e2e_step "the host gets its roster and sends the map; both show their orders screens"
use_game A
wait_looking Ann "$ann_colour"
use_game B
wait_looking Bo "$bo_colour"
wait_traced "WHO " 1
wait_traced "MAP " 1
wait_traced "MOVE" 1
[ "$(traced "MAP ")" = 1 ] || e2e_fail "the map came $(traced "MAP ") times"

e2e_step "the status panel shows both lords on both machines"
for g in B A; do
  use_game $g
  e2e_wait_until 5 "the host's cell" panel_cell_is 1 "$ann_colour"
  e2e_wait_until 5 "the joined lord's cell" panel_cell_is 2 "$bo_colour"
  [ "$(e2e_cell_count 312 24 "$field")" = 64 ] || e2e_fail "a third lord's cell is drawn on $g"
done

e2e_step "Bo's chat line reaches both strips in his colour"
use_game B
e2e_key h
e2e_wait_text 5 0 160 "$black" "$field" "SEND NET MESSAGE:"
e2e_key i Return
e2e_wait_text 5 8 192 "$bo_colour" "$field" "HI"
use_game A
e2e_wait_text 5 8 192 "$bo_colour" "$field" "HI"
wait_traced "TALK" 1

e2e_step "Ann's line follows on both strips in hers"
e2e_key y
e2e_wait_text 5 0 160 "$black" "$field" "SEND NET MESSAGE:"
e2e_key o Return
e2e_wait_text 10 8 192 "$ann_colour" "$field" "YO"
use_game B
e2e_wait_text 10 8 192 "$ann_colour" "$field" "YO"

e2e_step "both end their orders: the host resolves, the joined machine replays, the next turn starts"
end_orders
use_game A
wait_traced "DONE" 1
end_orders
wait_looking Ann "$ann_colour" 20
use_game B
wait_traced "WTCH" 1 20
wait_traced "MOVE" 2 20
wait_looking Bo "$bo_colour" 20

e2e_step "Ann quits: her game goes back to the title menu"
use_game A
e2e_key Escape
e2e_wait_text 5 8 160 "$black" "$field" "REALLY QUIT (Y/N)?"
e2e_key y Return
e2e_expect_title 0

e2e_step "Bo ends his orders and waits for the host"
use_game B
end_orders
e2e_wait_text 10 8 0 "$black" "$field" "WAITING FOR OTHERS TO FINISH"

e2e_step "the server stops: Bo's game loses its connection and shows the title menu"
e2e_lobby_stop
e2e_expect_title 0 20

e2e_step "both games exit"
for g in A B; do
  use_game $g
  e2e_key Up
  e2e_expect_title 2
  e2e_key Return
  e2e_expect_exit 0
  if [ $g = A ]; then A_PID=""; else B_PID=""; fi
done

e2e_pass
