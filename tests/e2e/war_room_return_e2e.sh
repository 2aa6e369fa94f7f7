# Straight back into the War Room under the same name, against the real
# lobby server on 127.0.0.1 port 36927: Ann enters, leaves with Esc (which
# keeps the connection), and comes back at once as Ann. The new visit closes
# the old connection first, so the server lets the name in again: no note
# that the name is taken, and six seconds later the lobby still runs and
# the server still answers it.
#
# When this machine allows it, the scenario runs in a network namespace of
# its own; otherwise its CTest lock keeps the other War Room tests off the port.
if [ -z "${E2E_OWN_NET:-}" ] && unshare -rn true 2>/dev/null; then
  export E2E_OWN_NET=1
  exec unshare -rn bash -c 'ip link set lo up 2>/dev/null; exec bash "$0"' "$0"
fi
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_lobby_screen_helpers

e2e_step "the lobby server"
build_gui_font
e2e_lobby_start 20

e2e_step "the game at the title menu"
e2e_game_dir
e2e_config_windowed
e2e_game_start
e2e_find_window
e2e_expect_title 0

e2e_step "Ann enters and leaves with Esc, keeping the connection"
enter_lobby Ann
wait_user 0 "Ann"
e2e_wait_lobby_log "name #[0-9]* Ann"
e2e_key Escape
e2e_expect_title 0
e2e_lobby_log_has "disconnect #[0-9]* Ann" && e2e_fail "Esc in the lobby disconnected Ann"

e2e_step "straight back as Ann: the old connection goes first and the name is let in"
enter_lobby Ann
e2e_wait_lobby_log "disconnect #[0-9]* Ann"
names_taken() { [ "$(grep -c "name #[0-9]* Ann$" "$E2E_DIR/server.log")" = 2 ]; }
e2e_wait_until 10 "the server taking the name Ann a second time" names_taken
gone=$(grep -n "disconnect #[0-9]* Ann$" "$E2E_DIR/server.log" | head -n 1 | cut -d: -f1)
back=$(grep -n "name #[0-9]* Ann$" "$E2E_DIR/server.log" | sed -n 2p | cut -d: -f1)
[ "$gone" -lt "$back" ] || e2e_fail "the old connection went only after the name came back: $(cat "$E2E_DIR/server.log")"
e2e_lobby_log_has "name refused" && e2e_fail "the name was refused: $(grep "name refused" "$E2E_DIR/server.log")"
wait_user 0 "Ann"

e2e_step "six seconds later the lobby still runs and the server still answers"
sleep "$(e2e_scaled 6)"
e2e_expect_running "six seconds after coming back"
e2e_shot
lobby_shows || e2e_fail "the lobby screen is gone: $E2E_SEEN"
log_line_is 4 "                           " || e2e_fail "a note came in: $E2E_SEEN"
e2e_lobby_log_has "closing #" && e2e_fail "the server closed a connection: $(grep "closing #" "$E2E_DIR/server.log")"
say "/games"
wait_log_line 4 "*** Game List:"
wait_log_line 5 " Empty."

e2e_step "Esc leads back to the title menu, and EXIT ends the game"
e2e_key Escape
e2e_expect_title 0
e2e_key Up
e2e_expect_title 2
e2e_key Return
e2e_expect_exit 0

e2e_pass
