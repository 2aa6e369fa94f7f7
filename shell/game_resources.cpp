#include <allegro.h>

#include <cstdio>

#include "shell/game_state.h"

const GamePaletteEntry GAME_PALETTE[GAME_PALETTE_SIZE] = {
    {0, 17, 51, 17},  // the field
    {1, 63, 63, 0},   // grass
    {2, 16, 16, 16},  // rocks; the lobby's text box
    {3, 25, 12, 0},   // woods
    {4, 0, 0, 0},     // the neutral lord
    {5, 38, 0, 0},    // lord 1
    {6, 63, 63, 0},   // lord 2
    {7, 0, 63, 51},   // lord 3
    {8, 63, 63, 63},  // lord 4
    {9, 4, 0, 38},    // cursor and destination mark
    {13, 63, 0, 0},   // lobby dialogs
    {14, 63, 63, 63}, // lobby dialogs
    {15, 0, 0, 0},    // most texts
};

void game_palette_apply() {
  for (const GamePaletteEntry &e : GAME_PALETTE) {
    RGB rgb = {static_cast<unsigned char>(e.r), static_cast<unsigned char>(e.g),
               static_cast<unsigned char>(e.b), 0};
    set_color(e.index, &rgb);
  }
}

void game_resources_load() {
  snprintf(lords[NEUTRAL_LORD].name, sizeof lords[NEUTRAL_LORD].name, "%s", "GORVE");
  attack_images[0] = load_bitmap("data/attack1.pcx", nullptr);
  attack_images[1] = load_bitmap("data/attack2.pcx", nullptr);
  attack_images[2] = load_bitmap("data/attack3.pcx", nullptr);
  for (Lord &lord : lords) {
    lord.done = 0;
    lord.last_heard = 0;
  }
}

void game_resources_free() {
  for (BITMAP *&image : attack_images) {
    if (image) destroy_bitmap(image);
    image = nullptr;
  }
}
