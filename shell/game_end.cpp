#include <allegro.h>

#include "net/message_ticker.h"
#include "net/status_panel.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "world/map.h"

void game_end() {
  if (current_map) {
    map_destroy(current_map);
    current_map = nullptr;
  }
  if (net_mode == NET_MODE_LOCAL) return;
  // The strip goes first, so each removal takes the head of the overlays.
  message_ticker_destroy();
  status_panel_destroy();
}
