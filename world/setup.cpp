#include "world/setup.h"

#include <allegro.h>

#include <cstdlib>

#include "shell/game_state.h"
#include "shell/prompt.h"
#include "shell/screen_updater.h"
#include "world/map.h"

int32_t castle_count = 0;

constexpr int SETUP_TEXT_COLOUR = 15;
constexpr int SETUP_OK_COLOUR = 1;
constexpr int SETUP_LINE_HEIGHT = 8;
constexpr int SETUP_OK_X = 8;
constexpr int SETUP_OK_Y = 160;
constexpr int SETUP_MIN_CASTLES = 10;
constexpr int SETUP_MAX_CASTLES = 35;

// Keeps the frame the last prompt presented, so the next question shows below it.
static void setup_keep_frame(BITMAP *snapshot) {
  if (!snapshot || !screen_updater || !screen_updater->target) return;
  blit(screen_updater->target, snapshot, 0, 0, 0, 0, snapshot->w, snapshot->h);
}

// The lords' names, one question per line below the lord count.
static void setup_ask_names(BITMAP *snapshot) {
  for (int i = 1; i <= lord_count; i++) {
    lords[i].name[0] = '\0';
    prompt_text(snapshot, lords[i].name, LOCAL_LORD_NAME_SIZE, 0, SETUP_LINE_HEIGHT * i,
                SETUP_TEXT_COLOUR, -1, "LORD %d'S NAME?", i);
    lords[i].quit = FLAG_CLEAR;
    setup_keep_frame(snapshot);
  }
}

// The terrain level, asked under the list of the three levels.
static int setup_ask_level(BITMAP *snapshot) {
  int top = SETUP_LINE_HEIGHT * (lord_count + 2);
  if (snapshot) {
    textprintf_ex(snapshot, game_font, 0, top, SETUP_TEXT_COLOUR, -1, "LEVELS: 1-NO TERRAIN");
    textprintf_ex(snapshot, game_font, 0, top + SETUP_LINE_HEIGHT, SETUP_TEXT_COLOUR, -1,
                  "        2-HILLS, SOME TREES");
    textprintf_ex(snapshot, game_font, 0, top + 2 * SETUP_LINE_HEIGHT, SETUP_TEXT_COLOUR, -1,
                  "        3-HILLS AND FORESTS");
  }
  return prompt_number(snapshot, LEVEL_NO_TERRAIN, LEVEL_HILLS_AND_FORESTS, 0,
                       SETUP_LINE_HEIGHT * (lord_count + 5), SETUP_TEXT_COLOUR, -1,
                       "LEVEL (1-3)?");
}

// Generates maps of the level until the player accepts one.
static void setup_choose_map(BITMAP *snapshot, int level) {
  current_map = nullptr;
  for (;;) {
    if (current_map) map_destroy(current_map);
    current_map = map_create(level);
    if (!current_map) exit(1);  // no memory for a map: nothing to play on
    map_place_castles(current_map, lord_count, castle_count);

    BITMAP *frame = screen_updater_begin(screen_updater);
    map_draw(current_map, frame, MAP_ORIGIN_X, MAP_ORIGIN_Y);
    screen_updater_show(screen_updater);
    setup_keep_frame(snapshot);

    char answer[2] = {0, 0};
    prompt_text(snapshot, answer, sizeof answer, SETUP_OK_X, SETUP_OK_Y, SETUP_OK_COLOUR, -1,
                "OK (Y/N)?");
    if (answer[0] == 'Y') return;
  }
}

void setup_local_game() {
  net_mode = NET_MODE_LOCAL;
  // Without the snapshot each question shows on a cleared field of its own.
  BITMAP *snapshot = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  if (snapshot) clear_bitmap(snapshot);

  lord_count = prompt_number(nullptr, 1, MAX_LORDS, 0, 0, SETUP_TEXT_COLOUR, -1, "LORDS (1-4)?");
  setup_keep_frame(snapshot);
  lords[NEUTRAL_LORD].quit = FLAG_CLEAR;

  setup_ask_names(snapshot);

  castle_count = prompt_number(snapshot, SETUP_MIN_CASTLES, SETUP_MAX_CASTLES, 0,
                               SETUP_LINE_HEIGHT * (lord_count + 1), SETUP_TEXT_COLOUR, -1,
                               "CASTLES (10-35)?");
  setup_keep_frame(snapshot);

  int level = setup_ask_level(snapshot);
  setup_choose_map(snapshot, level);

  if (snapshot) destroy_bitmap(snapshot);
}
