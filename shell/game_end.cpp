#include <allegro.h>

#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "world/map.h"

void game_end() {
  if (current_map) {
    map_destroy(current_map);
    current_map = nullptr;
  }
  if (net_mode == NET_MODE_LOCAL) return;
  // The message strip comes with network play; only the panel exists so far.
  if (status_bitmap) {
    destroy_bitmap(status_bitmap);
    status_bitmap = nullptr;
    screen_updater_remove_overlay(screen_updater, status_overlay);
    status_overlay = nullptr;
  }
}
