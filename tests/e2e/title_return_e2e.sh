# START GAME shows the local set-up's first question ("LORDS (1-4)?", from
# which there is no way back). WAR ROOM leads back to the title menu, which
# comes back with START GAME selected and its own palette: with no lobby
# server on 127.0.0.1 it ends with "FAILED!" and a key, and Esc in its name
# prompt goes back too.
# shellcheck disable=SC2317  # the check below runs through e2e_wait_until
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_game_dir
e2e_config_windowed 640 400

field=$(e2e_game_colour 0)
black=$(e2e_game_colour 15)
white=$(e2e_game_colour 14)
red=$(e2e_game_colour 13)

# True when the frame shows the title menu with START GAME selected or the
# War Room's name prompt (field colour, red OK button); E2E_OUTCOME says which.
after_war_room() {
  E2E_OUTCOME=""
  if e2e_title_shows 0; then E2E_OUTCOME=title; return 0; fi
  e2e_lp 100 115
  local button=$E2E_RGB
  e2e_lp 4 150
  if e2e_colour_near "$button" "$red" && e2e_colour_near "$E2E_RGB" "$field"; then E2E_OUTCOME=name; return 0; fi
  E2E_SEEN="neither the title menu nor the name prompt"
  return 1
}

e2e_step "START GAME"
e2e_game_start
e2e_find_window
e2e_expect_window 640 400
e2e_expect_title 0
e2e_key Return
# The title frame stays up until the game has read the Return, so only the
# question shows that it has: the title seen here proves nothing.
e2e_step "START GAME asks for the lords"
e2e_wait_text 10 0 0 "$black" "$field" "LORDS (1-4)?"
[ "$(e2e_cell_count 104 0 "$black")" = 64 ] || e2e_fail "no cursor cell after \"LORDS (1-4)? \""
e2e_game_kill

e2e_step "WAR ROOM"
e2e_game_start private-net
e2e_find_window
e2e_expect_window 640 400
e2e_expect_title 0
e2e_key Down
e2e_expect_title 1
e2e_key Return
e2e_wait_until 10 "the title menu or the War Room's name prompt" after_war_room
if [ "$E2E_OUTCOME" = name ]; then
  e2e_step "the War Room tries 127.0.0.1, fails, and a key goes back"
  e2e_type TESTER
  e2e_key Tab Return
  e2e_wait_text 5 0 0 "$white" "$black" " TRYING TO JOIN WAR ROOM...             "
  trying=$EPOCHREALTIME
  e2e_wait_text 15 0 0 "$white" "$black" " TRYING TO JOIN WAR ROOM... FAILED!  :( "
  e2e_log "FAILED! seen $(awk -v a="$trying" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s after the TRYING text"
  e2e_key space
  e2e_expect_title 0

  e2e_step "Esc in the name prompt goes back to the title menu"
  e2e_key Down
  e2e_expect_title 1
  e2e_key Return
  e2e_wait_until 10 "the War Room's name prompt" after_war_room
  [ "$E2E_OUTCOME" = name ] || e2e_fail "the second visit showed no name prompt"
  e2e_key Escape
fi

e2e_step "back from WAR ROOM: the title menu with its palette, START GAME selected"
e2e_expect_title 0
e2e_key Escape
e2e_expect_title 2
e2e_key Escape
e2e_expect_exit 0

e2e_pass
