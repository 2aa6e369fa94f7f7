# The War Room with no server to answer: from OK in the name prompt, the
# TRYING text, and FAILED once the 100 ms pause and the 5 s wait are over
# (not sooner, and not much later), then a key goes back to the title menu.
# The game gets a loopback of its own where the system allows one; the
# CTest lock keeps the other War Room tests off the port either way.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_lobby_screen_helpers

TRYING=" TRYING TO JOIN WAR ROOM...             "
FAILED=" TRYING TO JOIN WAR ROOM... FAILED!  :( "

seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

e2e_step "the name prompt"
e2e_game_dir
e2e_config_windowed 640 400
e2e_game_start private-net
e2e_find_window
e2e_expect_window 640 400
e2e_expect_title 0
build_gui_font
enter_war_room
e2e_type "Cy"
e2e_key Tab

e2e_step "OK: TRYING, then FAILED after the pause and the 5 s wait"
ok=$EPOCHREALTIME
e2e_key Return
e2e_wait_text 5 0 0 "$white" "$black" "$TRYING"
# Screenshots until the FAILED text shows: it came between the last one
# without it and the first one with it.
limit=$(e2e_scaled 15)
before=$ok
while :; do
  e2e_expect_running "waiting for the FAILED text"
  shot_at=$EPOCHREALTIME
  e2e_shot wait
  e2e_text_matches 0 0 "$white" "$black" "$FAILED" && break
  e2e_text_matches 0 0 "$white" "$black" "$TRYING" || e2e_fail "the top line shows neither text: $E2E_SEEN"
  before=$shot_at
  e2e_before "$ok" "$limit" || e2e_fail "no FAILED text within ${limit}s of OK"
  sleep 0.05
done
earliest=$(seconds_between "$ok" "$before")
latest=$(seconds_between "$ok" "$shot_at")
e2e_log "FAILED shown between $earliest s and $latest s after OK"
awk -v t="$latest" 'BEGIN { exit !(t >= 5.1) }' ||
  e2e_fail "FAILED after $latest s: sooner than the 5.1 s of pause and wait"
upper=$(e2e_scaled 6.5)
awk -v t="$earliest" -v u="$upper" 'BEGIN { exit !(t < u) }' ||
  e2e_fail "FAILED only after $earliest s (limit $upper s)"

e2e_step "a key goes back to the title menu; EXIT"
e2e_key space
e2e_expect_title 0
e2e_key Up
e2e_expect_title 2
e2e_key Return
e2e_expect_exit 0

e2e_pass
