// The lobby's input line: chat, and the slash commands.
#pragma once

struct DIALOG;

constexpr int CREATE_DEFAULT_LORDS = 4;

// -1 when the line holds the command (letters of the line may be lower
// case, and a blank must follow when the line is longer), else 0.
int command_matches(const char *line, const char *command);
// Handles the typed line in the object's dp and empties it; D_USED_CHAR.
int war_room_line_entered(DIALOG *object);
// The input line's procedure: the main Enter key hands the line over.
int war_room_edit_proc(int msg, DIALOG *object, int c);
