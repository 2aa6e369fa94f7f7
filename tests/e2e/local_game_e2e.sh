# A whole local game at one keyboard: START GAME, two lords with their names,
# the castles and the level, maps refused until lord 1 has a neutral castle
# next door, an order from each lord, CTRL, the march and the battle, then
# Esc and Y at the next orders screen, the title menu, and EXIT.
source "$(dirname "$0")/harness.sh"
e2e_init
e2e_start_x
e2e_game_dir
e2e_config_windowed 640 400

BLACK=$(e2e_game_colour 15)
FIELD=$(e2e_game_colour 0)

# Writes "column row glyph r,g,b" for every map cell of the last screenshot:
# the glyph of the cell's left half (123 grass, 124 woods, 125 rocks,
# 126 castle, 94 army, 0 none of them) and the colour of its ink.
map_cells() {
  awk -v font="$(e2e_font_file)" -v field="$FIELD" -v lw="$E2E_LOGICAL_W" '
    BEGIN {
      getline line < font; split(line, size, " "); fw = size[1]
      n = 0; while ((getline v < font) > 0) glyph[n++] = v
      codes[0] = 123; codes[1] = 124; codes[2] = 125; codes[3] = 126; codes[4] = 94
    }
    { seen[NR - 1] = $0 }
    END {
      for (cy = 0; cy < 19; cy++) for (cx = 0; cx < 19; cx++) {
        x0 = 8 + 16 * cx; y0 = 8 + 8 * cy
        best = 0; ink = "-"
        for (k = 0; k < 5; k++) {
          g = codes[k] - 32; gx = 1 + 9 * (g % 16); gy = 1 + 9 * int(g / 16)
          bad = 0; colour = "-"
          for (dy = 0; dy < 8; dy++) for (dx = 0; dx < 8; dx++) {
            v = glyph[(gy + dy) * fw + gx + dx]
            p = seen[(y0 + dy) * lw + x0 + dx]
            if (v != 0 && v != 255) { if (p == field) bad++; else if (colour == "-") colour = p }
            else if (p != field) bad++
          }
          if (bad == 0) { best = codes[k]; ink = colour; break }
        }
        print cx, cy, best, ink
      }
    }' "$(e2e_logical_file)"
}

# Sets HOME1, HOME2 ("column row") and NEAR ("column row" of a neutral castle
# next to lord 1's home, or empty) from the map on the last screenshot.
read_map() {
  local cells
  cells=$(map_cells)
  HOME1=$(awk -v c="$(e2e_game_colour 5)" '$3 == 126 && $4 == c { print $1, $2; exit }' <<<"$cells")
  HOME2=$(awk -v c="$(e2e_game_colour 6)" '$3 == 126 && $4 == c && $1 >= 12 && $2 >= 12 { print $1, $2; exit }' <<<"$cells")
  NEAR=""
  [ -n "$HOME1" ] || return 0
  NEAR=$(awk -v c="$(e2e_game_colour 4)" -v hx="${HOME1% *}" -v hy="${HOME1#* }" '
    function abs(v) { return v < 0 ? -v : v }
    $3 == 126 && $4 == c && abs($1 - hx) + abs($2 - hy) == 1 { print $1, $2; exit }' <<<"$cells")
}

# Checks that the last screenshot shows a picture (palette indices as
# e2e_pcx_indices gives them) drawn as a sprite at logical (x, y): every pixel
# in a colour of the game palette shows that colour; index 0 is transparent.
expect_picture() {
  local report
  report=$(awk -v x0="$2" -v y0="$3" -v lw="$E2E_LOGICAL_W" -v frame="$(e2e_logical_file)" \
      -v colours="$(for i in 1 2 3 4 5 6 7 8 9 13 14 15; do printf '%s=%s ' "$i" "$(e2e_game_colour "$i")"; done)" '
    BEGIN {
      n = split(colours, list, " ")
      for (i = 1; i <= n; i++) { split(list[i], kv, "="); rgb[kv[1]] = kv[2] }
      n = 0; while ((getline v < frame) > 0) seen[n++] = v
    }
    NR == 1 { w = $1; next }
    {
      i = NR - 2; v = $1
      if (!(v in rgb)) next
      checked++
      p = seen[(y0 + int(i / w)) * lw + x0 + i % w]
      if (p != rgb[v]) { bad++; if (bad <= 4) msg = msg sprintf(" (%d,%d) expected %s seen %s;", x0 + i % w, y0 + int(i / w), rgb[v], p) }
    }
    END { if (!checked) print "no pixel to check"; else if (bad) printf "%d of %d pixels differ:%s", bad, checked, msg }' <<<"$1")
  [ -z "$report" ] || e2e_fail "battle picture at ($2, $3): $report"
}

# Sends arrow keys that move the orders screen's mark from (fx, fy) to (tx, ty).
move_mark() {
  local fx=$1 fy=$2 tx=$3 ty=$4 keys=()
  while [ "$fx" -lt "$tx" ]; do keys+=(Right); fx=$((fx + 1)); done
  while [ "$fx" -gt "$tx" ]; do keys+=(Left); fx=$((fx - 1)); done
  while [ "$fy" -lt "$ty" ]; do keys+=(Down); fy=$((fy + 1)); done
  while [ "$fy" -gt "$ty" ]; do keys+=(Up); fy=$((fy - 1)); done
  # The orders screen keeps the keys it has not read yet: no need to wait.
  [ "${#keys[@]}" = 0 ] || E2E_KEY_GAP=0.05 e2e_key "${keys[@]}"
}

# Holds CTRL for a moment: the screen ends once the key is up again.
press_ctrl() { e2e_hold_ctrl; }

e2e_step "START GAME opens the set-up's first question"
e2e_game_start
e2e_find_window
e2e_expect_window 640 400
e2e_expect_title 0
e2e_key Return
e2e_wait_text 10 0 0 "$BLACK" - "LORDS (1-4)? "

e2e_step "two lords, their names, 35 castles and level 1, each below the last"
e2e_key 2 Return
e2e_wait_text 5 0 8 "$BLACK" - "LORD 1'S NAME? "
e2e_type "ann"
e2e_key Return
e2e_wait_text 5 0 16 "$BLACK" - "LORD 2'S NAME? "
e2e_type "bob"
e2e_key Return
e2e_wait_text 5 0 24 "$BLACK" - "CASTLES (10-35)? "
e2e_expect_text 0 0 "$BLACK" - "LORDS (1-4)? 2"
e2e_expect_text 0 8 "$BLACK" - "LORD 1'S NAME? ANN"
e2e_type "35"
e2e_key Return
e2e_wait_text 5 0 56 "$BLACK" - "LEVEL (1-3)? "
e2e_expect_text 0 32 "$BLACK" - "LEVELS: 1-NO TERRAIN"
e2e_expect_text 0 40 "$BLACK" - "        2-HILLS, SOME TREES"
e2e_expect_text 0 48 "$BLACK" - "        3-HILLS AND FORESTS"
e2e_key 1 Return

e2e_step "maps are refused until lord 1's home has a neutral castle next door"
YELLOW=$(e2e_game_colour 1)
# A map's question with nothing typed yet: the cursor right after it. The
# map is drawn before its question, so the frame that shows this has it.
map_question() {
  e2e_text_matches 8 160 "$YELLOW" - "OK (Y/N)?" || return 1
  [ "$(e2e_cell_count 88 160 "$YELLOW")" = 64 ] || { E2E_SEEN="no cursor after \"OK (Y/N)? \""; return 1; }
}
# The answer N typed after the question (not the cursor block, which would
# match any letter's ink): shown until the game has drawn the next map.
map_refused() { e2e_text_matches 8 160 "$YELLOW" - "OK (Y/N)?" && e2e_text_matches 88 160 "$YELLOW" "$FIELD" "N"; }
tries=0
while :; do
  e2e_wait_until 5 "a map and its question" map_question
  read_map
  [ -n "$HOME1" ] || e2e_fail "no castle of lord 1 on the map"
  [ -n "$HOME2" ] || e2e_fail "no castle of lord 2 in its corner"
  [ -n "$NEAR" ] && break
  tries=$((tries + 1))
  [ "$tries" -lt 40 ] || e2e_fail "40 maps without a neutral castle next to lord 1's home"
  # Until the N shows, the question seen is still this map's.
  e2e_key n
  e2e_wait_until 5 "the answer N" map_refused
  e2e_key Return
done
e2e_log "lord 1 at ($HOME1), neutral castle at ($NEAR), lord 2 at ($HOME2), after $tries refusals"
e2e_key y Return

e2e_step "lord 1 sends 70 troops into the neutral castle"
e2e_wait_text 5 8 0 "$(e2e_game_colour 5)" - "ANN LOOKING (CTRL TO END)"
move_mark 9 9 ${HOME1% *} ${HOME1#* }
e2e_wait_text 5 8 160 "$(e2e_game_colour 5)" "$FIELD" "   YOUR CASTLE"
e2e_key space
e2e_wait_text 5 8 0 "$(e2e_game_colour 5)" - "ARROW KEYS SIZE, SPACE SEND"
E2E_KEY_GAP=0.05 e2e_key Up Up Up Up Up Up Up
e2e_wait_text 5 8 168 "$(e2e_game_colour 5)" "$FIELD" "  SENDING 70"
e2e_key space
e2e_wait_text 5 8 0 "$(e2e_game_colour 5)" - "POSITION X WITH ARROW KEYS, THEN SPACE"
move_mark ${HOME1% *} ${HOME1#* } ${NEAR% *} ${NEAR#* }
e2e_key space
e2e_wait_text 5 8 160 "$(e2e_game_colour 5)" "$FIELD" "ARMY OF 70 SENT"
e2e_expect_text 8 0 "$(e2e_game_colour 5)" - "HIT SPACE TO CONTINUE"
e2e_key space
e2e_wait_text 5 8 0 "$(e2e_game_colour 5)" - "ANN LOOKING (CTRL TO END)"
press_ctrl

e2e_step "lord 2 sends four armies of one that stay at home"
e2e_wait_text 5 8 0 "$(e2e_game_colour 6)" - "BOB LOOKING (CTRL TO END)"
move_mark 9 9 ${HOME2% *} ${HOME2#* }
for order in 1 2 3 4; do
  E2E_KEY_GAP=0.05 e2e_key space Right space space space
done
# The screen shows BOB LOOKING between two orders too: the fourth army in
# the castle's list (three a line) tells that all the keys have been read.
four_armies() {
  local colour x
  colour=$(e2e_game_colour 6)
  e2e_text_matches 8 0 "$colour" - "BOB LOOKING (CTRL TO END)" || return 1
  for x in 32 112 192; do e2e_text_matches "$x" 176 "$colour" "$FIELD" "^_1" || return 1; done
  e2e_text_matches 32 184 "$colour" "$FIELD" "^_1"
}
e2e_wait_until 5 "four armies of one listed in Bob's castle" four_armies
press_ctrl

e2e_step "the march begins"
e2e_wait_text 5 8 0 "$BLACK" "$FIELD" "HIT SPACE TO SEE ARMIES MARCH"
e2e_key space
e2e_wait_text 5 8 0 "$BLACK" "$FIELD" "MOVING ARMIES..."

e2e_step "the battle screen shows the attacker, the defender and the picture"
e2e_wait_text 10 8 0 "$(e2e_game_colour 3)" - "HIT SPACE TO SEE OUTCOME"
e2e_expect_text 24 160 "$(e2e_game_colour 5)" "$FIELD" "ANN ATTACKS "
e2e_expect_text 120 160 "$(e2e_game_colour 4)" "$FIELD" "GORVE"
e2e_expect_text 8 168 "$(e2e_game_colour 3)" "$FIELD" "        70"
# The first battle picture, two pixels left of and one above the cell's corner.
expect_picture "$(e2e_pcx_indices "$E2E_GAME_DIR/data/attack1.pcx")" \
  $((16 * ${NEAR% *} + 6)) $((8 * ${NEAR#* } + 7))
e2e_key space

e2e_step "the outcome, and the next turn's orders screen"
e2e_wait_text 15 8 0 "$(e2e_game_colour 3)" - "HIT SPACE TO CONTINUE"
e2e_shot outcome
if ! e2e_text_matches 24 160 "$(e2e_game_colour 5)" "$FIELD" "ANN IS VICTORIOUS"; then
  e2e_expect_text 24 160 "$(e2e_game_colour 4)" "$FIELD" "GORVE REPELLS INVADERS"
fi
e2e_key space
e2e_wait_text 15 8 0 "$(e2e_game_colour 5)" - "ANN LOOKING (CTRL TO END)"

e2e_step "Esc asks REALLY QUIT; Y ends the game and the title menu is back"
e2e_key Escape
e2e_wait_text 5 8 160 "$BLACK" "$FIELD" "REALLY QUIT (Y/N)? "
e2e_key y Return
e2e_expect_title 0

e2e_step "EXIT leaves with status 0"
e2e_key Escape
e2e_expect_title 2
e2e_key Escape
e2e_expect_exit 0

e2e_pass
