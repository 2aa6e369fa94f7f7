# The War Room against the real lobby server on 127.0.0.1 port 36927, with
# two games side by side: Bo enters first, then Ann; they see each other in
# the user list, Ann's chat line reaches Bo, both list the games, Ann
# creates one and leaves with "/QUIT" (Bo sees her go), Bo leaves with Esc
# (no disconnect), and Ann's second visit starts with an empty name. Then a
# game with no server to reach shows the FAILED text and a key goes back.
#
# It shares this machine's network and X display numbering with the other
# scenarios; its CTest lock keeps the other War Room tests off the port.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x

A_PID="" A_WIN="" A_DIR=""
B_PID="" B_WIN="" B_DIR=""
C_PID="" C_WIN="" C_DIR=""

war_room_cleanup() {
  local pid
  for pid in "$A_PID" "$B_PID" "$C_PID"; do
    [ -n "$pid" ] && [ "$pid" != "$E2E_GAME_PID" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  e2e_cleanup
}
trap war_room_cleanup EXIT

field=$(e2e_game_colour 0)
grey=$(e2e_game_colour 2)
red=$(e2e_game_colour 13)
white=$(e2e_game_colour 14)
black=$(e2e_game_colour 15)

# ---------------------------------------------------------------- two games

# Makes game A, B or C the one that the harness functions act on.
use_game() {
  if [ "$CURRENT" = A ]; then A_PID=$E2E_GAME_PID A_WIN=$E2E_WIN A_DIR=$E2E_GAME_DIR; fi
  if [ "$CURRENT" = B ]; then B_PID=$E2E_GAME_PID B_WIN=$E2E_WIN B_DIR=$E2E_GAME_DIR; fi
  if [ "$CURRENT" = C ]; then C_PID=$E2E_GAME_PID C_WIN=$E2E_WIN C_DIR=$E2E_GAME_DIR; fi
  CURRENT=$1
  if [ "$1" = A ]; then E2E_GAME_PID=$A_PID E2E_WIN=$A_WIN E2E_GAME_DIR=$A_DIR; fi
  if [ "$1" = B ]; then E2E_GAME_PID=$B_PID E2E_WIN=$B_WIN E2E_GAME_DIR=$B_DIR; fi
  if [ "$1" = C ]; then E2E_GAME_PID=$C_PID E2E_WIN=$C_WIN E2E_GAME_DIR=$C_DIR; fi
}
CURRENT=""

# Finds a game window other than the ones given (the earlier games').
find_other_window() {
  local others=" $* " start=$EPOCHREALTIME limit w
  limit=$(e2e_scaled 10)
  while :; do
    for w in $(xdotool search --onlyvisible --name '^Kestmoor$' 2>/dev/null); do
      if [[ "$others" != *" $w "* ]]; then E2E_WIN=$w; return 0; fi
    done
    e2e_expect_running "waiting for the second window"
    e2e_before "$start" "$limit" || e2e_fail "no second Kestmoor window within ${limit}s"
    sleep 0.1
  done
}

# Starts a game in a 320x200 window at (x, y), so that the games fit side
# by side; the windows of the games already running are given.
start_game() {
  local name=$1 x=$2 y=$3
  shift 3
  e2e_game_dir "game-$name"
  e2e_config_windowed 320 200
  e2e_game_start
  if [ $# -gt 0 ]; then find_other_window "$@"; else e2e_find_window; fi
  [ "$x,$y" = 0,0 ] || xdotool windowmove --sync "$E2E_WIN" "$x" "$y" || e2e_fail "could not move the window"
  e2e_expect_title 0
}

# ---------------------------------------------------------------- lobby texts

GUI_FONT="$E2E_DIR/gui-font.txt"

# Writes the glyphs of the library's built-in font, which the lobby draws with.
build_gui_font() {
  local cxx tool="$E2E_DIR/gui-font"
  for cxx in "${CXX:-}" c++ g++ clang++; do
    [ -n "$cxx" ] && command -v "$cxx" >/dev/null || continue
    # shellcheck disable=SC2046
    if "$cxx" -O2 -std=c++17 -o "$tool" "$E2E_HARNESS_DIR/gui_font_glyphs.cpp" \
        $(pkg-config --cflags --libs allegro) 2>"$E2E_DIR/gui-font.log"; then
      "$tool" >"$GUI_FONT" && [ "$(wc -l <"$GUI_FONT")" = 760 ] && return 0
    fi
  done
  e2e_fail "could not build the built-in font reader: $(tail -n 3 "$E2E_DIR/gui-font.log")"
}

# True when the last screenshot shows a text in the built-in font at logical
# (x, y): ink in fg, the rest of each cell in bg. Only glyph rows r0 to r1
# (default 0 to 7) are compared: the user list marks its selected item with
# dotted lines over the first and last rows.
gui_text_matches() {
  local x=$1 y=$2 fg=$3 bg=$4 text=$5 r0=${6:-0} r1=${7:-7}
  E2E_SEEN=$(printf '%s\n' "$text" | awk -v x0="$x" -v y0="$y" -v fg="$fg" -v bg="$bg" -v lw="$E2E_LOGICAL_W" \
      -v r0="$r0" -v r1="$r1" -v font="$GUI_FONT" -v frame="$(e2e_logical_file)" '
    function far(a, b,   p, q, i, d) {
      if (split(a, p, ",") != 3 || split(b, q, ",") != 3) return 1
      for (i = 1; i <= 3; i++) { d = p[i] - q[i]; if (d < -8 || d > 8) return 1 }
      return 0
    }
    BEGIN {
      for (c = 32; c < 127; c++) chars = chars sprintf("%c", c)
      n = 0; while ((getline line < font) > 0) rows[n++] = line
      n = 0; while ((getline v < frame) > 0) seen[n++] = v
    }
    {
      for (i = 1; i <= length($0); i++) {
        g = index(chars, substr($0, i, 1)) - 1; if (g < 0) g = 0
        for (dy = r0; dy <= r1; dy++) for (dx = 0; dx < 8; dx++) {
          ink = substr(rows[8 * g + dy], dx + 1, 1) == "#"
          px = x0 + 8 * (i - 1) + dx; py = y0 + dy
          if (far(seen[py * lw + px], ink ? fg : bg)) {
            bad++
            if (bad <= 3) list = list sprintf(" (%d,%d) expected %s seen %s;", px, py, ink ? fg : bg, seen[py * lw + px])
          }
        }
      }
    }
    END { if (bad) printf "%d pixels differ:%s", bad, list }')
  [ -z "$E2E_SEEN" ]
}

# The text box's line n (from 0) shows a text, white on dark grey.
log_line_is() { gui_text_matches 4 $((4 + 8 * $1)) "$white" "$grey" "$2"; }
wait_log_line() { e2e_wait_until "${3:-10}" "log line $1 \"$2\"" log_line_is "$1" "$2"; }

# The user list's item n shows a name: the first item is the selected one,
# drawn white on black.
user_is() {
  if [ "$1" = 0 ]; then
    gui_text_matches 246 2 "$white" "$black" "$2" 1 6
  else
    gui_text_matches 246 $((2 + 8 * $1)) "$black" "$white" "$2"
  fi
}
wait_user() { e2e_wait_until "${3:-10}" "user $1 \"$2\"" user_is "$1" "$2"; }

# The input line shows the text followed by the cursor cell (white) and
# then only the dark grey of the line.
input_line_is() {
  local n=${#1}
  gui_text_matches 0 192 "$white" "$grey" "$1" || return 1
  [ "$(e2e_cell_count $((8 * n)) 192 "$white")" = 64 ] || { E2E_SEEN="no cursor after \"$1\""; return 1; }
  [ "$(e2e_cell_count $((8 * n + 8)) 192 "$grey")" = 64 ] || { E2E_SEEN="more after \"$1\""; return 1; }
}

# The name prompt: the field colour, the red OK and CANCEL buttons, the label.
name_prompt_shows() {
  e2e_lp 100 124
  e2e_colour_near "$E2E_RGB" "$red" || { E2E_SEEN="OK at (100, 124) is $E2E_RGB"; return 1; }
  e2e_lp 172 124
  e2e_colour_near "$E2E_RGB" "$red" || { E2E_SEEN="CANCEL at (172, 124) is $E2E_RGB"; return 1; }
  e2e_lp 20 20
  e2e_colour_near "$E2E_RGB" "$field" || { E2E_SEEN="field at (20, 20) is $E2E_RGB"; return 1; }
  gui_text_matches 96 84 "$white" "$black" "NAME: "
}

# The lobby screen: text box, user list with its frame, input line.
lobby_shows() {
  e2e_lp 100 100
  e2e_colour_near "$E2E_RGB" "$grey" || { E2E_SEEN="text box at (100, 100) is $E2E_RGB"; return 1; }
  e2e_lp 300 100
  e2e_colour_near "$E2E_RGB" "$white" || { E2E_SEEN="user list at (300, 100) is $E2E_RGB"; return 1; }
  e2e_lp 236 100
  e2e_colour_near "$E2E_RGB" "$black" || { E2E_SEEN="list frame at (236, 100) is $E2E_RGB"; return 1; }
  e2e_lp 100 196
  e2e_colour_near "$E2E_RGB" "$grey" || { E2E_SEEN="input line at (100, 196) is $E2E_RGB"; return 1; }
  log_line_is 0 "Welcome to the War Room!"
}

# Types a line in the lobby and sends it with Enter.
say() {
  e2e_type "$1"
  e2e_key Return
}

enter_war_room() {
  e2e_key Down
  e2e_expect_title 1
  e2e_key Return
  e2e_wait_until 10 "the name prompt" name_prompt_shows
}

enter_lobby() {
  enter_war_room
  e2e_type "$1"
  e2e_key Tab Return
  e2e_wait_until 10 "the lobby screen" lobby_shows
  input_line_is "" || e2e_fail "the input line is not empty with the cursor: $E2E_SEEN"
}

# ---------------------------------------------------------------- the scenario

e2e_step "the lobby server"
build_gui_font
e2e_lobby_start 20

e2e_step "two games at the title menu"
use_game B
start_game b 400 0
B_WIN=$E2E_WIN
use_game A
start_game a 0 0 "$B_WIN"

e2e_step "Bo enters the lobby and is listed"
use_game B
enter_lobby Bo
wait_user 0 "Bo"
e2e_wait_lobby_log "name #[0-9]* Bo"

e2e_step "Ann enters; both lists show both names, newest first"
use_game A
enter_lobby Ann
wait_user 0 "Ann"
wait_user 1 "Bo"
use_game B
wait_log_line 4 "*** Ann has entered."
wait_user 0 "Ann"
wait_user 1 "Bo"

e2e_step "Ann's chat line is logged on both screens"
use_game A
say "hello Bo"
wait_log_line 4 "Me> hello Bo"
input_line_is "" || e2e_fail "the input line kept the text: $E2E_SEEN"
use_game B
wait_log_line 5 "Ann> hello Bo"

e2e_step "the game list, empty and then with Ann's game"
use_game A
say "/games"
wait_log_line 5 "*** Game List:"
wait_log_line 6 " Empty."
log_line_is 7 "                           " || e2e_fail "line 7 is not empty: $E2E_SEEN"
wait_log_line 8 "Use the CREATE command to"
wait_log_line 9 "make one."
say "/create 2"
e2e_wait_lobby_log "game made 'Ann' for 2 lords"
wait_log_line 10 "*** Your game Ann for 2"
use_game B
say "/GAMES"
wait_log_line 6 "*** Game List:"
wait_log_line 7 " Ann: (1/2)"

e2e_step "Ann leaves with /QUIT: the title menu, a disconnect, and Bo sees her go"
use_game A
say "/QUIT"
e2e_expect_title 0
e2e_wait_lobby_log "disconnect #[0-9]* Ann"
use_game B
wait_log_line 8 "*** Ann has left."
wait_user 0 "Bo"
user_is 1 "   " || e2e_fail "Ann is still listed: $E2E_SEEN"

e2e_step "Bo leaves with Esc: the title menu, and no disconnect"
e2e_key Escape
e2e_expect_title 0
sleep "$(e2e_scaled 2)"
e2e_lobby_log_has "disconnect #[0-9]* Bo" && e2e_fail "Esc in the lobby disconnected Bo"

e2e_step "Ann's second visit starts with an empty name; Esc goes back"
use_game A
enter_war_room
[ "$(e2e_cell_count 144 84 "$white")" = 64 ] || e2e_fail "no cursor at the start of the name field"
for x in 152 160 168 176 184 192 200 208 216; do
  [ "$(e2e_cell_count "$x" 84 "$black")" = 64 ] || e2e_fail "the name field is not empty at x $x"
done
e2e_key Escape
e2e_expect_title 0

e2e_step "the server stops; a third game starts before the two leave"
e2e_lobby_stop
# The X server starts afresh when its last client goes: the third game
# connects while the others still run.
use_game C
start_game c 0 300 "$A_WIN" "$B_WIN"
for g in A B; do
  use_game $g
  e2e_key Up
  e2e_expect_title 2
  e2e_key Return
  e2e_expect_exit 0
  if [ $g = A ]; then A_PID=""; else B_PID=""; fi
done

e2e_step "no server to reach: FAILED on the top line, and a key goes back"
# The server is gone, and the lock keeps the other War Room tests away:
# nothing answers on the port.
use_game C
enter_war_room
e2e_type "Cy"
e2e_key Tab Return
e2e_wait_text 5 0 0 "$white" "$black" " TRYING TO JOIN WAR ROOM...             "
trying=$EPOCHREALTIME
e2e_wait_text 15 0 0 "$white" "$black" " TRYING TO JOIN WAR ROOM... FAILED!  :( "
e2e_log "FAILED! seen $(awk -v a="$trying" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s after the TRYING text"
e2e_key space
e2e_expect_title 0
e2e_key Up
e2e_expect_title 2
e2e_key Return
e2e_expect_exit 0
C_PID=""

e2e_pass
