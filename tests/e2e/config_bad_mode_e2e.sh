# Stored modes that no sane screen has (a size of 0 from a garbage height, a
# negative size, the text-mode card -1) lead to the mode-selection dialog
# like any mode that cannot be set, instead of a crash or a broken window.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_game_dir

# Each case: the gfx keys, then the rows the dialog preselects (driver, mode).
cases=(
  "card=2 width=640 height=banana|2|0"
  "card=2 width=640 height=-400|2|0"
  "card=2 width=-640 height=400|2|0"
  "card=-1 width=640 height=400|0|2"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r keys driver mode <<<"$entry"
  e2e_step "config.ini with $keys: the dialog, Escape gives status 1"
  # shellcheck disable=SC2086  # the keys are words on purpose
  e2e_config $keys
  cp "$E2E_GAME_DIR/config.ini" "$E2E_DIR/config.before"
  e2e_game_start
  e2e_find_window
  e2e_expect_window 320 240 5
  e2e_expect_mode_dialog "$driver" "$mode"
  e2e_key Escape
  e2e_expect_exit 1
  cmp -s "$E2E_DIR/config.before" "$E2E_GAME_DIR/config.ini" || e2e_fail "config.ini changed"
done

e2e_pass
