# A missing data/c64font.pcx: the library's message "Unable to open
# data/c64font.pcx", exit status 1, and config.ini already holding the mode
# chosen in the dialog. Under X the message is a box (xmessage) that waits
# for its OK; where xmessage is missing the library prints the text.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_game_dir
rm -f "$E2E_GAME_DIR/data/c64font.pcx"

e2e_step "no stored mode: choose Auto windowed 640x400 in the dialog"
e2e_config
e2e_game_start
e2e_find_window
e2e_expect_mode_dialog 0 0
e2e_key Down Down Tab Down Down
e2e_expect_mode_dialog 2 2
e2e_key Return

e2e_step "the message names the font file, then status 1"
e2e_expect_message "Unable to open data/c64font.pcx"
e2e_expect_exit 1

e2e_step "config.ini holds the mode that was set"
e2e_expect_ini gfx card 2
e2e_expect_ini gfx width 640
e2e_expect_ini gfx height 400
e2e_expect_ini network server 127.0.0.1

e2e_pass
