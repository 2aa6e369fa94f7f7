// The lobby's side of the conversation with the lobby server: every message
// the server sends while the War Room runs, and the two raw replies.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _ENetEvent ENetEvent;
typedef struct _ENetPacket ENetPacket;
typedef struct _ENetPeer ENetPeer;

// Handles one event of the lobby connection and releases its packet.
void war_room_handle_event(ENetEvent *event);
// Services net_host until a 10 ms call reports no event.
void war_room_service();

// Sends the bytes as one reliable packet on the server channel; false when
// the packet could not be made or queued.
bool war_room_send_bytes(ENetPeer *peer, const uint8_t *bytes, size_t length);

// The user list, kept from one visit to the next.
void war_room_users_clear();
// Pushes a user at the head with the name cut to its first nine characters.
void war_room_user_push(const char *name, size_t length);
// Unlinks the first user named exactly so; false when none is.
bool war_room_user_remove(const char *name);
