# The title menu with a stored windowed mode: the window, the picture with
# its darkened panel and frame, the items, moving the selection with Up,
# Down and Esc, and EXIT.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_game_dir
e2e_config_windowed 640 400

e2e_step "the stored mode opens a 640x400 window named Kestmoor at (0, 0)"
e2e_game_start
e2e_find_window
e2e_expect_window 640 400

e2e_step "the title menu shows with START GAME selected"
e2e_expect_title 0
# The parts of the frame named one by one, for a clearer message than the
# whole-frame comparison when the panel or an item is wrong.
checker=$(e2e_title_colour "$(e2e_pcx_makecol "$E2E_GAME_DIR/data/title.pcx" 0 0 0)")
light=$(e2e_title_colour "$(e2e_pcx_makecol "$E2E_GAME_DIR/data/title.pcx" 255 255 255)")
for y in 160 161 196; do
  for x in $((96 + y % 2)) $((98 + y % 2)) $((222 + y % 2)); do
    e2e_expect_lpixel "$x" "$y" "$checker" 4 "panel checkerboard"
  done
done
for corner in "95 159" "225 159" "95 197" "225 197" "160 159" "160 197"; do
  e2e_expect_lpixel "${corner% *}" "${corner#* }" "$light" 4 "panel frame"
done
e2e_expect_text 104 168 "$(e2e_title_colour 0)" "$(e2e_title_colour 15)" "* START GAME *"
e2e_expect_text 128 176 "$(e2e_title_colour 15)" - "WAR ROOM"
e2e_expect_text 144 184 "$(e2e_title_colour 15)" - "EXIT"

e2e_step "Down and Up move the selection and wrap around"
for move in "Down 1" "Down 2" "Down 0" "Up 2" "Up 1" "Up 0"; do
  e2e_key "${move% *}"
  e2e_expect_title "${move#* }"
done

e2e_step "a key without a meaning changes nothing"
e2e_key Down
e2e_expect_title 1
e2e_key a
# Nothing shows when the menu has read the key; after it, the menu empties
# its buffer as it draws its next frame, so the next key must come later
# still (a busy machine may run the game some tenths of a second late).
e2e_settle 1
e2e_expect_title 1

e2e_step "Esc selects EXIT; a second Esc leaves with status 0"
e2e_key Escape
e2e_expect_title 2
e2e_key Escape
e2e_expect_exit 0
e2e_expect_ini gfx card 2
e2e_expect_ini gfx width 640
e2e_expect_ini gfx height 400
e2e_expect_ini network server 127.0.0.1

e2e_pass
