# The War Room against a stand-in lobby server (lobby_standin.cpp) on
# 127.0.0.1 port 36927 that sends what the real server never would: a user
# name and a chat line holding a lead byte 0xFF and seven continuation
# bytes, on which the graphics library's text routines would loop for ever.
# The lobby shows both with '?' for the broken bytes, the player's own line
# still goes out with Enter and reaches the stand-in, and Esc still leads
# back to the title menu.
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

STANDIN_PID=""
STANDIN_LOG="$E2E_DIR/standin.log"

hostile_cleanup() {
  [ -n "$STANDIN_PID" ] && kill "$STANDIN_PID" 2>/dev/null && wait "$STANDIN_PID" 2>/dev/null
  e2e_cleanup
}
trap hostile_cleanup EXIT

# Builds and starts the stand-in; another run may still hold the port.
start_standin() {
  local cxx tool="$E2E_DIR/lobby-standin" try
  for cxx in "${CXX:-}" c++ g++ clang++; do
    [ -n "$cxx" ] && command -v "$cxx" >/dev/null || continue
    # shellcheck disable=SC2046
    "$cxx" -O2 -std=c++17 -o "$tool" "$E2E_HARNESS_DIR/lobby_standin.cpp" \
      $(pkg-config --cflags --libs libenet) 2>"$E2E_DIR/standin-build.log" && break
  done
  [ -x "$tool" ] || e2e_fail "could not build the stand-in server: $(tail -n 3 "$E2E_DIR/standin-build.log")"
  for try in $(seq 20); do
    "$tool" 36927 >"$STANDIN_LOG" 2>&1 &
    STANDIN_PID=$!
    until grep -q "listening\|cannot listen" "$STANDIN_LOG" || ! kill -0 "$STANDIN_PID" 2>/dev/null; do sleep 0.05; done
    grep -q "^listening" "$STANDIN_LOG" && return 0
    wait "$STANDIN_PID" 2>/dev/null
    STANDIN_PID=""
    e2e_log "port 36927 is taken (try $try)"
    sleep 1
  done
  e2e_fail "the stand-in cannot listen on 127.0.0.1 port 36927"
}

wait_standin_log() {
  local start=$EPOCHREALTIME limit
  limit=$(e2e_scaled "${2:-10}")
  until grep -q -- "$1" "$STANDIN_LOG"; do
    e2e_before "$start" "$limit" || e2e_fail "the stand-in shows no \"$1\": $(tail -n 5 "$STANDIN_LOG")"
    sleep 0.1
  done
}

e2e_step "the stand-in server"
build_gui_font
start_standin

e2e_step "the game at the title menu"
e2e_game_dir
e2e_config_windowed
e2e_game_start
e2e_find_window
e2e_expect_title 0

e2e_step "Ann enters; the broken chat line shows with '?' for its bytes"
enter_lobby Ann
wait_standin_log "^list sent"
wait_log_line 4 "Eve> hi ???????? there"
e2e_step "the broken name is listed cut to nine bytes, with '?' for its bytes"
wait_user 0 "Ann"
wait_user 1 "Eve??????"

e2e_step "the player's line goes out with Enter and is logged"
say "hello eve"
wait_standin_log "^talk hello eve$"
wait_log_line 5 "Me> hello eve"
input_line_is "" || e2e_fail "the input line kept the text: $E2E_SEEN"

e2e_step "Esc leads back to the title menu, and EXIT ends the game"
e2e_key Escape
e2e_expect_title 0
e2e_key Up
e2e_expect_title 2
e2e_key Return
e2e_expect_exit 0

e2e_pass
