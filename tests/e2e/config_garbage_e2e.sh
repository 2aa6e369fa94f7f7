# Garbage in section "gfx" of config.ini leads to the mode-selection dialog,
# not to a crash; a mode chosen there replaces the garbage. The 320x200 mode
# chosen here shows the title frame 1:1.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_game_dir

# Each case: the gfx keys, then the rows the dialog preselects (driver, mode).
cases=(
  "card=2 width=  height=400|2|0"
  "card=2 width=99999999999 height=400|2|0"
  "card=2 width=0x height=400|2|0"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r keys driver mode <<<"$entry"
  e2e_step "config.ini with $keys: the dialog, Escape gives status 1"
  # shellcheck disable=SC2086  # the keys are words on purpose
  e2e_config $keys
  cp "$E2E_GAME_DIR/config.ini" "$E2E_DIR/config.before"
  e2e_game_start
  e2e_find_window
  e2e_expect_window 320 240
  e2e_expect_mode_dialog "$driver" "$mode"
  e2e_key Escape
  e2e_expect_exit 1
  cmp -s "$E2E_DIR/config.before" "$E2E_GAME_DIR/config.ini" || e2e_fail "config.ini changed"
done

e2e_step "width = banana: the dialog, Auto windowed already selected"
e2e_config card=2 width=banana height=400
e2e_game_start
e2e_find_window
e2e_expect_window 320 240
e2e_expect_mode_dialog 2 0

e2e_step "Return picks 320x200: the title menu 1:1"
e2e_key Return
e2e_expect_window 320 200
e2e_expect_title 0

e2e_step "EXIT stores the chosen mode over the garbage"
e2e_key Escape
e2e_expect_title 2
e2e_key Escape
e2e_expect_exit 0
e2e_expect_ini gfx card 2
e2e_expect_ini gfx width 320
e2e_expect_ini gfx height 200

e2e_pass
