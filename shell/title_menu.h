// The title menu: START GAME, WAR ROOM or EXIT over the title picture.
#pragma once

constexpr int TITLE_START_GAME = 0;
constexpr int TITLE_WAR_ROOM = 1;
constexpr int TITLE_EXIT = 2;

// The chosen item: 0 START GAME, 1 WAR ROOM, 2 EXIT.
int title_menu();
