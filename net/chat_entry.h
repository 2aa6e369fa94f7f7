// The in-game chat: the entry line opened from the orders screen, and the
// host's announcement of a lord's line to every joined lord.
#pragma once

constexpr int CHAT_ENTRY_Y = 160;

// Asks for a chat line started with the typed character, sends it and puts
// it on this machine's message strip; an empty line is dropped.
void chat_entry(int lord, int key);
// "TALK" with the lord and the text to every joined lord, then the text on
// the host's own strip.
void send_talk(int lord, const char *text);
