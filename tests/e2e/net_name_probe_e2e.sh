# A live host's name is not taken while it stops servicing its connection
# for a moment: Ann hosts a game for two in the War Room of the real lobby
# server and the scripted lord Bo joins it. On her orders screen Ann holds
# CTRL for 3 s, and all that time her game services nothing; meanwhile a
# stranger asks for the name Ann. The stranger is refused with a note once
# Ann's game answers again (not before 2000 ms, within 5000 ms of asking),
# and Ann keeps her name and her game: her orders end when CTRL goes up,
# the turn is resolved (Bo sees "WTCH" and the next "MOVE") and her next
# orders screen shows; at the end she leaves and the program exits with 0.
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

e2e_step "the lobby server; Ann makes a game for two in the War Room"
e2e_lobby_start 30
host_start Ann

e2e_step "the scripted lord Bo joins: both get their rosters and the first turn starts"
lord_start Bo Ann done --moves 2
lord_wait 15 "the game's start" "redy 1"
lord_wait 15 "its roster" "roster 2 2"
lord_wait 20 "the map" "map castles [0-9]+"
lord_wait 20 "the first turn" "move 1"
host_wait_looking Ann
lord_wait 5 "its own DONE" "sent done"

e2e_step "Ann holds CTRL for 3 s while a stranger asks for her name"
# Not scaled: a holder silent for 5 s may rightly lose its name. The
# stranger asks once the game has surely stopped servicing (a frame later).
e2e_keydown Control_L
held=$EPOCHREALTIME
sleep 0.2
stranger_start Ann
sleep 2.8
e2e_keyup Control_L
e2e_log "CTRL held for $(awk -v a="$held" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }') s"
stranger_wait

e2e_step "the stranger is refused with a note once Ann's game answers, within 5 s of asking"
case "$STRANGER_ANSWER" in
  note*) ;;
  *) net_fail "expected a note refusing the name, got \"$STRANGER_ANSWER\"" ;;
esac
refused_ms=$(echo "$STRANGER_ANSWER" | awk '{ print $2 }')
[ "$refused_ms" -lt 5000 ] || net_fail "the refusal came $refused_ms ms after the stranger asked, not within 5000"
# Her game answers nothing until CTRL goes up, 2800 ms after the asking.
[ "$refused_ms" -ge 2000 ] ||
  net_fail "the refusal came $refused_ms ms after the stranger asked: before Ann's game answered again"

e2e_step "Ann keeps her game: the turn is resolved and the next one starts"
lord_wait 15 "the march of the turn" "wtch"
lord_wait 20 "the next turn" "move 2"
host_wait_looking Ann 20
lord_wait_exit 5
[ "$LORD_STATUS" = 0 ] || net_fail "the scripted lord ended with status $LORD_STATUS"
net_expect_host_kept Ann

e2e_step "Ann leaves her game and ends the program"
host_exit

e2e_pass
