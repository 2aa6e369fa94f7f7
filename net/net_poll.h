// The receiving side of the in-game protocol: services the lobby connection
// and applies every message that arrives to the shared game state.
#pragma once

#include <cstdint>

struct PacketBox;

constexpr int FIGHT_PHASE_MARCHING = 0;
constexpr int FIGHT_PHASE_FIGHTING = 1;
constexpr int FIGHT_PHASE_OVER = 2;
// A joined machine lists at most this many armies: an "ARMY" record for a
// new army beyond it changes nothing. Far above what a 19 by 19 map holds in
// a real game, it keeps a host that invents armies for ever from taking
// all our memory.
constexpr int NET_CLIENT_ARMY_LIMIT = 10000;

// A joined machine's copy of the battle the host is fighting.
struct FightView {
  int32_t phase;
  int32_t x;
  int32_t y;
  int32_t attacker;
  int32_t defender;
  int32_t attacker_troops;
  int32_t defender_troops;
};

extern FightView fight_view;
// Pan of a joined machine's battle-round sound; flips 255, 0, 255, ...
extern int32_t fight_pan;

// Handles every pending network event; always 0. Pauses 10 ms when there is
// no network game or no connection.
int net_poll();
// Handles one parsed message that arrived on the channel; the caller frees it.
void net_dispatch(int channel, PacketBox *box);
