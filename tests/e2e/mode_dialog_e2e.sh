# First start without config.ini: the mode-selection dialog, a mode chosen
# with the keyboard, the title menu in that mode, and the mode stored so that
# the next start skips the dialog.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_game_dir

e2e_step "first start without config.ini shows the mode dialog"
rm -f "$E2E_GAME_DIR/config.ini"
e2e_game_start
e2e_find_window
e2e_expect_window 320 240
e2e_expect_mode_dialog 0 0

e2e_step "Down Down selects Auto windowed"
e2e_key Down
e2e_expect_mode_dialog 1 0
e2e_key Down
e2e_expect_mode_dialog 2 0

e2e_step "Tab to the mode list, Down Down selects 640x400"
e2e_key Tab Down
e2e_expect_mode_dialog 2 1
e2e_key Down
e2e_expect_mode_dialog 2 2

e2e_step "Return sets the 640x400 window and the title menu comes"
e2e_key Return
e2e_expect_window 640 400
e2e_expect_title 0

e2e_step "EXIT ends with status 0 and stores the mode"
e2e_key Up
e2e_expect_title 2
e2e_key Return
e2e_expect_exit 0
e2e_expect_ini gfx card 2
e2e_expect_ini gfx width 640
e2e_expect_ini gfx height 400

e2e_step "the next start sets the stored mode without the dialog"
e2e_config_add_network
e2e_game_start
e2e_find_window
e2e_expect_window 640 400
e2e_expect_title 0
e2e_key Escape
e2e_expect_title 2
e2e_key Escape
e2e_expect_exit 0
e2e_expect_ini gfx card 2
e2e_expect_ini gfx width 640
e2e_expect_ini gfx height 400

e2e_pass
