// The lords' status panel of a network game: one square per lord at the
// right edge of the frame, telling who has quit, who is done, who was heard.
#pragma once

constexpr int STATUS_PANEL_X = 312;
constexpr int STATUS_PANEL_Y = 8;
constexpr int STATUS_PANEL_WIDTH = 8;
constexpr int STATUS_CELL_HEIGHT = 8;

// Makes the blank panel and puts it on every presented frame.
void status_panel_create();
// Redraws the cells of lords 1 to lord_count for the current second.
void status_panel_draw();
// Destroys the panel's bitmap and takes its overlay away.
void status_panel_destroy();
