# The host refuses a joined lord's cheating orders: Ann hosts a game for two
# on the real lobby server and the scripted lord Bo joins it. The scripted
# lord works out from the map its castle, the neutral castle nearest to it, a
# free cell next to it, and a grass cell next to Ann's castle where Ann's army
# will stand. Then, turn by turn:
#
#   1. Bo sends ten orders of no troops toward the neutral castle: no army
#      comes of them, no battle, and the castle stays neutral. Ann sends 10
#      troops to the cell next to her castle; once she is done, Bo sends 50
#      troops from his castle toward that cell: his one army, the march.
#   2. Bo ends his orders and, from "WTCH" on, sends an order every 200 ms
#      while the march goes on (at most 12): the next "MOVE" still comes
#      within 8 s of "WTCH", and none of these orders makes an army.
#   3. Bo sends an order after his own "DONE": it makes no army.
#   4. Bo's army reaches Ann's and fights it. Right after the battle's first
#      "FITE" Bo orders all troops away from the battle's cell: the order
#      takes nothing, the battle is fought to its end (50 troops against 10:
#      Ann's army is beaten), and after it Bo's one army stands on that cell.
#
# At the end Ann leaves and the program exits with 0.
#
# When this machine allows it, the scenario runs in a network namespace of
# its own, so that its server's port cannot clash with another scenario's.
if [ -z "${E2E_OWN_NET:-}" ] && unshare -rn true 2>/dev/null; then
  export E2E_OWN_NET=1
  exec unshare -rn bash -c 'ip link set lo up 2>/dev/null; exec bash "$0"' "$0"
fi
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/net_lord.sh"
net_init

# Lord 2's armies in the list before "move N": "id x y owner troops stationed".
bo_armies() { lord_armies_before "$1" | awk '$4 == 2'; }

bo_armies_text() {
  bo_armies "$1" | awk '{ printf "%s(%d,%d) %d troops %s", (NR > 1 ? "; " : ""), $2, $3, $5, ($6 ? "standing" : "marching") }'
}

# Bo's one army is the march: the army of id $march.
expect_only_the_march() {
  local turn=$1 what=$2 armies
  armies=$(bo_armies "$turn")
  [ "$(echo "$armies" | awk 'NF' | wc -l)" = 1 ] && [ "$(echo "$armies" | awk '{ print $1 }')" = "$march" ] ||
    net_fail "$what: Bo's armies before turn $turn should be his march alone, are: $(bo_armies_text "$turn")"
}

# The time in ms of the first "wtch" of turn N.
watch_time() {
  awk -v from="move $1" '
    { t = $1; line = $0; sub(/^[0-9]+ /, "", line) }
    line == from { on = 1; next }
    on && line == "wtch" { print t; exit }' "$LORD_LOG"
}

# The arrow key that leads from one cell to its neighbour.
arrow_to() {
  if [ "$3" -gt "$1" ]; then echo Right; elif [ "$3" -lt "$1" ]; then echo Left
  elif [ "$4" -gt "$2" ]; then echo Down; else echo Up; fi
}

e2e_step "the lobby server; Ann makes a game for two in the War Room"
e2e_lobby_start 30
host_start Ann

e2e_step "the scripted lord Bo joins and plans its orders on the map"
# About one map in a hundred has no way between the two castles that passes
# no castle: then Ann makes a new game.
for try in 1 2 3; do
  lord_start Bo Ann cheats
  lord_wait 20 "its plan of the map" "(no-)?plan .*"
  lord_has "plan .*" && break
  [ "$try" -lt 3 ] || net_fail "three maps in a row without a way for the plan"
  e2e_log "this map does not fit the plan ($(lord_lines "no-plan .*")): a new game"
  lord_wait_exit 5
  host_wait_looking Ann
  host_quit_game
  host_create Ann
done
read -r _ _ h1x h1y _ h2x h2y _ nx ny _ fx fy _ gx gy _ ex ey _ meet_in <<<"$(lord_lines "plan .*")"
e2e_log "Ann's castle ($h1x,$h1y), Bo's ($h2x,$h2y), neutral ($nx,$ny), next to Bo's ($fx,$fy)," \
  "meeting cell ($gx,$gy), escape ($ex,$ey)"
lord_wait 20 "the first turn" "move 1"
host_wait_looking Ann
lord_wait 5 "its orders of no troops" "sent zero-orders 10"

e2e_step "turn 1: Ann sends 10 troops from her castle to ($gx,$gy)"
# The cursor starts on cell (9, 9); Ann's castle lies up and left of it.
keys=()
for _ in $(seq $((9 - h1x))); do keys+=(Left); done
for _ in $(seq $((9 - h1y))); do keys+=(Up); done
keys+=(space Up space "$(arrow_to "$h1x" "$h1y" "$gx" "$gy")" space)
host_keys "${keys[@]}"
e2e_wait_text 5 8 160 "$(e2e_game_colour 5)" "$net_field" "ARMY OF 10 SENT"
host_keys space
host_end_orders
lord_wait 10 "Ann's end of orders" "done 1"
lord_wait 5 "its march toward Ann's army" "sent march-order 50"

e2e_step "turn 1: the orders of no troops made no army and no battle"
lord_wait 40 "the second turn" "move 2" "fite $nx $ny .*" "orders of no troops fought at the neutral castle"
fights=$(lord_turn_lines 1 2 | grep -E "^fite $nx $ny ")
[ -z "$fights" ] || net_fail "orders of no troops fought at the neutral castle ($nx,$ny): $(echo "$fights" | head -n 3 | tr '\n' ';')"
owner=$(lord_turn_lines 1 2 | sed -nE 's/^sldr [0-9]+ neutral-owner (-?[0-9]+)$/\1/p' | tail -n 1)
[ "$owner" = 0 ] || net_fail "the neutral castle at ($nx,$ny) has owner '$owner' in the turn's castle list, not 0"
march=$(bo_armies 2 | awk '$5 == 50 { print $1 }' | head -n 1)
[ -n "$march" ] || net_fail "Bo's march of 50 troops is not listed: $(bo_armies_text 2)"
expect_only_the_march 2 "after orders of no troops"
# In woods Ann's army is listed off the map, at (20, 20).
seen_x=$gx seen_y=$gy
[ "$meet_in" = grass ] || seen_x=20 seen_y=20
lord_armies_before 2 | awk -v x="$seen_x" -v y="$seen_y" '$2 == x && $3 == y && $4 == 1' | grep -q . ||
  net_fail "Ann's army is not listed at ($seen_x,$seen_y): $(lord_armies_before 2 | tr '\n' ';')"

e2e_step "turn 2: late orders after WTCH, one every 200 ms, do not hold back the next MOVE"
host_wait_looking Ann
host_end_orders
lord_wait 20 "the turn's march" "late-orders 1"
lord_wait 40 "the third turn" "move 3"
late_ms=$(($(lord_time "move 3") - $(watch_time 2)))
e2e_log "MOVE came $late_ms ms after WTCH; late orders sent: $(lord_lines "late-orders-end [0-9]+" | cut -d" " -f2)"
limit_ms=$(e2e_scaled 8000 | cut -d. -f1)
[ "$late_ms" -le "$limit_ms" ] || net_fail "the next MOVE came $late_ms ms after WTCH, not within $limit_ms"
expect_only_the_march 3 "after late orders"

e2e_step "turn 3: an order after Bo's own DONE makes no army"
host_wait_looking Ann
host_end_orders
lord_wait 10 "its order after DONE" "sent after-done-order 5"
lord_wait 40 "the fourth turn" "move 4"
bo_armies 4 | awk -v x="$fx" -v y="$fy" '$2 == x && $3 == y' | grep -q . &&
  net_fail "the order after DONE made an army at ($fx,$fy): $(bo_armies_text 4)"
lord_has "sent escape-order.*" || expect_only_the_march 4 "after an order after DONE"

e2e_step "Bo's march fights Ann's army at ($gx,$gy); in the battle Bo orders all its troops away"
# The escape order goes during a resolution: the list before the next MOVE
# is the one after the battle.
turn=4
until lord_has "sent escape-order.*"; do
  [ "$turn" -lt 10 ] || net_fail "no battle at ($gx,$gy) by turn $turn"
  host_wait_looking Ann
  host_end_orders
  turn=$((turn + 1))
  lord_wait 40 "turn $turn" "move $turn"
done
battle=$(lord_turn_lines $((turn - 1)) "$turn" | grep -E "^fit[eo] ")
e2e_log "battle in turn $((turn - 1)): $(echo "$battle" | tr '\n' ';')"
echo "$battle" | grep -q "^fito 0\$" || net_fail "the battle at ($gx,$gy) did not end with Ann's army beaten: $(echo "$battle" | tr '\n' ';')"
armies=$(bo_armies "$turn")
[ "$(echo "$armies" | awk 'NF' | wc -l)" = 1 ] &&
  echo "$armies" | awk -v x="$gx" -v y="$gy" '$2 == x && $3 == y && $6 == -1' | grep -q . ||
  net_fail "after the battle Bo's armies should be one army standing at ($gx,$gy), are: $(bo_armies_text "$turn")"

e2e_step "Ann leaves her game and ends the program"
host_wait_looking Ann
host_exit

e2e_pass
