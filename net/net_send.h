// The one-message senders of the in-game protocol, and the host's castle and
// army sync at the start of a turn. Each builds one PacketBox, sends it
// reliably to server_peer and frees it; without a connection nothing is sent.
#pragma once

#include <cstdint>

struct Army;
struct Castle;

constexpr int SLDR_END = 99;
constexpr int ARMY_END = 0;

// "MOVE" to all, then opens the turn: watching cleared, done marks cleared, lords_pending
// counted, the joined lords' orders taken again.
void send_move();
// "DONE" to the host, then marks local_lord done.
void send_done();
// "DONE" with the lord, to all.
void send_done_for(int lord);
// "QUIT" with the lord, to all.
void send_quit(int lord);
// "PONG" with the lord, to all.
void send_pong(int lord);
// "WTCH" to all: the resolution or the march after a battle goes on; the first of a
// turn starts the grace of late orders.
void send_watch();
// "ARMY" step: the army's id, position and owner, to all.
void send_army(const Army *army);
// "FITE": the battle cell, attacker and its troops, defender and its troops.
void send_fight(const Army *army, int defender, int defender_troops);
// "FITO": the defender's troops left.
void send_fight_over(int defender_troops);
// "ADED": the army's id, to all.
void send_army_removed(const Army *army);
// "SLDR" to each joined lord on its channel: every castle of current_map when only is
// null, else that castle alone; troops and levy only of the receiver's own castles.
void send_castles(const Castle *only);
// "ARST" and "ARMY" to each joined lord on its channel: the armies that lord may see.
void send_armies();
