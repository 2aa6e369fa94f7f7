# A joined lord that floods ends only its own connection, never the host's:
# Ann hosts two games for two on the real lobby server, one after the other.
# In the first the scripted lord Bo floods chat lines and orders as fast as
# ENet carries them (1800 of them; the host answers each with one or two
# messages). In the second the scripted lord Cy never asks for its roster,
# so that nothing the host sends can reach it, and sends "DONE" after "DONE"
# (180 at once, then 45 a second, up to 1300), each answered by the host:
# the answers that Cy never takes pile up on the server. Each time the
# flooding lord's connection ends (it sees a disconnect), and Ann's game
# goes on: she ends her orders, the turn is resolved, her next orders screen
# shows, and a stranger asking for the name Ann is refused. At the end she
# leaves and the program exits with 0.
#
# When this machine allows it, the scenario runs in a network namespace of
# its own, so that its server's port cannot clash with another scenario's.
if [ -z "${E2E_OWN_NET:-}" ] && unshare -rn true 2>/dev/null; then
  export E2E_OWN_NET=1
  exec unshare -rn bash -c 'ip link set lo up 2>/dev/null; exec bash "$0"' "$0"
fi
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/net_lord.sh"
net_init

# The flooding lord's connection has ended, and the server says the lord left.
expect_lord_cut_off() {
  local name=$1
  lord_wait 45 "the end of its connection" "disconnected.*"
  lord_wait_exit 5
  [ "$LORD_STATUS" = 0 ] || net_fail "the scripted lord ended with status $LORD_STATUS"
  e2e_log "$name: $(lord_lines "disconnected.*")"
  net_expect_host_kept Ann
  net_wait_log "lord 2 $name left game 'Ann'"
}

# Ann's game goes on and she keeps her name.
expect_host_goes_on() {
  e2e_expect_running "after the flood"
  host_wait_looking Ann
  host_next_turn Ann
  expect_stranger_refused Ann
  net_expect_host_kept Ann
}

e2e_step "the lobby server; Ann makes a game for two in the War Room"
e2e_lobby_start 30
host_start Ann

e2e_step "Bo joins and, on the first turn, floods chat lines and orders"
lord_start Bo Ann flood
lord_wait 20 "the first turn" "move 1"
expect_lord_cut_off Bo

e2e_step "Ann's first game goes on after Bo's flood"
expect_host_goes_on

e2e_step "Ann leaves her game and makes another one"
host_quit_game
host_create Ann

e2e_step "Cy joins, never asks for its roster and sends DONE after DONE"
lord_start Cy Ann no-roster
lord_wait 15 "the game's start" "redy 1"
expect_lord_cut_off Cy
lord_has "roster.*" && net_fail "Cy got a roster it never asked for"

e2e_step "Ann's second game goes on after Cy's flood"
expect_host_goes_on

e2e_step "Ann leaves her game and ends the program"
host_exit

e2e_pass
