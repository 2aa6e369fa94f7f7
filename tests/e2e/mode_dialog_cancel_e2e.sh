# Cancelling the mode-selection dialog with Escape ends the game with status
# 1 and leaves config.ini as it was: absent, or holding a mode that cannot be
# set (the default card 1337 with a size).
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_game_dir

e2e_step "without config.ini: Escape in the dialog gives status 1"
rm -f "$E2E_GAME_DIR/config.ini"
e2e_game_start
e2e_find_window
e2e_expect_window 320 240
e2e_expect_mode_dialog 0 0
e2e_key Escape
e2e_expect_exit 1
[ -e "$E2E_GAME_DIR/config.ini" ] && e2e_fail "config.ini was written: $(tr '\n' ' ' <"$E2E_GAME_DIR/config.ini")"

e2e_step "a card that cannot be set leads to the dialog, its size preselected"
e2e_config card=1337 width=640 height=400
cp "$E2E_GAME_DIR/config.ini" "$E2E_DIR/config.before"
e2e_game_start
e2e_find_window
e2e_expect_window 320 240
e2e_expect_mode_dialog 0 2

e2e_step "Escape gives status 1 and leaves config.ini unchanged"
e2e_key Escape
e2e_expect_exit 1
cmp -s "$E2E_DIR/config.before" "$E2E_GAME_DIR/config.ini" ||
  e2e_fail "config.ini changed: $(diff "$E2E_DIR/config.before" "$E2E_GAME_DIR/config.ini" | tr '\n' ' ')"

e2e_pass
