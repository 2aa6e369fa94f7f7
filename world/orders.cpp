/*
 * Runs one lord's orders phase. lord_orders loops on the tick counter, reads keys, hands them to
 * orders_handle_key and redraws through orders_draw each frame. It stops when Ctrl ends the turn,
 * Esc is confirmed, the connection drops or a client starts watching. The key handler is a state
 * machine on order_state: LOOKING moves the cursor, and space on a usable source goes to SIZING. A
 * non-zero size goes to POSITIONING, where space makes the marching army and shows SENT, and a
 * further space returns to LOOKING. Everything works on current_map's castle and army lists, which
 * the network may change between keys.
 */
#include "world/orders.h"

#include <allegro.h>

#include <cstdlib>

#include "net/chat_entry.h"
#include "net/frame_pump.h"
#include "net/net_wire.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/prompt.h"
#include "shell/screen_updater.h"
#include "world/map.h"

constexpr int ORDERS_TEXT_X = 8;
constexpr int ORDERS_STATUS_Y = 0;
constexpr int ORDERS_CELL_Y = 160;
constexpr int ORDERS_DETAIL_Y = 168;
constexpr int ORDERS_SEND_HINT_X = 208;
constexpr int ORDERS_ARMY_LIST_X = 32;
constexpr int ORDERS_ARMY_LIST_Y = 176;
constexpr int ORDERS_TEXT_BACKGROUND = 0;
constexpr int ORDERS_QUIT_COLOUR = 15;
constexpr int ORDERS_FRAME_REST_MS = 10;
constexpr int ORDERS_SIZE_STEP = 10;
constexpr int ORDERS_LAST_CELL = MAP_SIZE - 1;
constexpr int ASGN_WIDTH_HINT = 8;

// Where an order takes its troops from: a castle or a standing army.
struct OrderSource {
  // orders_find_source sets at most one of these two; both stay null when it finds nothing.
  Castle *castle;
  Army *army;
};

// The lord's name, or an empty text for a number that is no lord.
static const char *orders_lord_name(int owner) {
  // Accepts 0 to MAX_LORDS, the same range orders_is_lord treats as a lord.
  if (owner < 0 || owner > MAX_LORDS) return "";
  return lords[owner].name;
}

static int orders_lord_colour(int owner) { return LORD_COLOUR_BASE + owner; }

static bool orders_is_lord(int owner) { return owner >= 0 && owner <= MAX_LORDS; }

// A lord counts as alive while any castle or any army, standing or marching, is its own; with no
// map, no lord is alive.
bool lord_is_alive(int lord) {
  if (!current_map) return false;
  for (Castle *c = current_map->castles; c; c = c->next) {
    if (c->owner == lord) return true;
  }
  for (Army *a = current_map->armies; a; a = a->next) {
    if (a->owner == lord) return true;
  }
  return false;
}

// The lord's usable source on the cell, and the troops it holds; false when none.
static bool orders_find_source(int lord, int x, int y, OrderSource *source) {
  // Cleared first, so that a false result leaves both pointers null.
  source->castle = nullptr;
  source->army = nullptr;
  if (!current_map || !map_on_map(x, y)) return false;
  Castle *castle = current_map->cells[y][x].castle;
  // On a castle cell only the castle can be the source: a foreign or empty castle fails even if
  // the lord has a standing army there. An army source is not checked for troops here.
  if (castle) {
    if (castle->owner != lord || castle->troops == 0) return false;
    source->castle = castle;
    return true;
  }
  Army *army = army_find_stationed(current_map->armies, x, y);
  if (!army || army->owner != lord) return false;
  source->army = army;
  return true;
}

static int orders_source_troops(const OrderSource *source) {
  if (source->castle) return source->castle->troops;
  if (source->army) return source->army->troops;
  return 0;
}

// Starts in LOOKING with the cursor on ORDERS_START_CELL on both axes and no order given yet.
void orders_screen_init(OrdersScreen *screen, int lord) {
  screen->lord = lord;
  screen->cursor_x = ORDERS_START_CELL;
  screen->cursor_y = ORDERS_START_CELL;
  screen->dest_x = 0;
  screen->dest_y = 0;
  screen->order_state = ORDERS_LOOKING;
  screen->send_count = 0;
  screen->send_max = 0;
  screen->no_troops = 0;
  screen->finished = 0;
  screen->orders_given = 0;
}

// Moves a cell position one step for an arrow key, staying on the map.
static void orders_move(int scancode, int *x, int *y) {
  // One step per key and nothing at an edge, so column and row stay within 0 to 18.
  if (scancode == KEY_LEFT && *x > 0) (*x)--;
  else if (scancode == KEY_RIGHT && *x < ORDERS_LAST_CELL) (*x)++;
  else if (scancode == KEY_UP && *y > 0) (*y)--;
  else if (scancode == KEY_DOWN && *y < ORDERS_LAST_CELL) (*y)++;
}

// Tells the host about an order given on a joined machine.
static void orders_send_assignment(int x, int y, int dest_x, int dest_y, int troops) {
  // Only a machine with a server peer sends. The packet carries the source cell, the destination
  // cell and the troops, in that order.
  if (!server_peer) return;
  PacketBox *box = packetbox_new("ASGN");
  if (!box) return;
  packetbox_add_int(box, x, ASGN_WIDTH_HINT);
  packetbox_add_int(box, y, ASGN_WIDTH_HINT);
  packetbox_add_int(box, dest_x, ASGN_WIDTH_HINT);
  packetbox_add_int(box, dest_y, ASGN_WIDTH_HINT);
  packetbox_add_int(box, troops, ASGN_WIDTH_HINT);
  net_send_box(box, CHANNEL_GAME);
}

// True when the lord has given its turn's orders, or the map holds all the armies it may.
static bool orders_at_cap(const OrdersScreen *screen) {
  // Either limit ends further orders: LORD_ORDERS_PER_TURN orders already given, or the army list
  // holding GAME_ARMY_LIMIT armies as army_list_holds judges it.
  if (screen->orders_given >= LORD_ORDERS_PER_TURN) return true;
  return army_list_holds(current_map->armies, GAME_ARMY_LIMIT);
}

// Makes the marching army of the order from what its source still holds.
static void orders_make_army(OrdersScreen *screen) {
  // The network may have thinned or taken the source since the order began.
  OrderSource source;
  // The source is looked up again at the cursor, and the count is clamped to what it holds now:
  // sending 30 from a source that has shrunk to 20 sends 20. source is read below only when this
  // lookup succeeded, since otherwise available stays 0 and the order is dropped.
  int available = 0;
  if (orders_find_source(screen->lord, screen->cursor_x, screen->cursor_y, &source)) {
    available = orders_source_troops(&source);
  }
  int troops = screen->send_count < available ? screen->send_count : available;
  // A dropped order returns to LOOKING without counting against the lord's orders.
  if (troops <= 0 || orders_at_cap(screen)) {
    screen->order_state = ORDERS_LOOKING;
    return;
  }
  Army *army = army_new(&current_map->armies);
  if (!army) {
    screen->order_state = ORDERS_LOOKING;
    return;
  }
  // Troops come out of the source before the new army is filled in. A standing army emptied
  // exactly is taken off the list, while a castle may be left at zero.
  if (source.castle) {
    source.castle->troops -= troops;
  } else {
    source.army->troops -= troops;
    if (source.army->troops == 0) army_remove(&current_map->armies, source.army);
  }
  army->owner = screen->lord;
  army->x = screen->cursor_x;
  army->y = screen->cursor_y;
  army->dest_x = screen->dest_x;
  army->dest_y = screen->dest_y;
  army->troops = troops;
  // Zero stationed marks a marching army, with a full turn's moves toward its destination.
  army->stationed = 0;
  army->moves_left = ARMY_MOVES_PER_TURN;
  // Records the troops actually sent, which the SENT screen shows.
  screen->send_count = troops;
  screen->order_state = ORDERS_SENT;
  screen->orders_given += 1;
  // Only a client reports the order to the host; on the host or in a local game, the army already
  // sits in the list.
  if (net_mode == NET_MODE_CLIENT) {
    orders_send_assignment(army->x, army->y, army->dest_x, army->dest_y, troops);
  }
}

static void orders_key_looking(OrdersScreen *screen, int scancode) {
  // Any key but space clears the no-troops notice, and arrows then move the cursor.
  if (scancode != KEY_SPACE) {
    screen->no_troops = 0;
    orders_move(scancode, &screen->cursor_x, &screen->cursor_y);
    return;
  }
  OrderSource source;
  if (!orders_find_source(screen->lord, screen->cursor_x, screen->cursor_y, &source)) {
    // Space on a cell with no usable source flips the notice, so a second space hides it again.
    screen->no_troops = 1 - screen->no_troops;
    return;
  }
  // The size starts at 0 and may rise to what the source held when space was pressed.
  screen->send_max = orders_source_troops(&source);
  screen->send_count = 0;
  screen->no_troops = 0;
  screen->order_state = ORDERS_SIZING;
}

static void orders_key_sizing(OrdersScreen *screen, int scancode) {
  // Left and right change the size by 1, up and down by 10, and the result is then clamped to
  // 0..send_max. With send_max 25 and 20 chosen, up gives 30, which is cut back to 25.
  if (scancode == KEY_LEFT) screen->send_count -= 1;
  else if (scancode == KEY_RIGHT) screen->send_count += 1;
  else if (scancode == KEY_UP) screen->send_count += ORDERS_SIZE_STEP;
  else if (scancode == KEY_DOWN) screen->send_count -= ORDERS_SIZE_STEP;
  else if (scancode == KEY_SPACE) {
    // Space with nothing chosen cancels; otherwise the destination starts on the source cell.
    if (screen->send_count != 0) {
      screen->dest_x = screen->cursor_x;
      screen->dest_y = screen->cursor_y;
      screen->order_state = ORDERS_POSITIONING;
    } else {
      screen->order_state = ORDERS_LOOKING;
    }
  }
  if (screen->send_count < 0) screen->send_count = 0;
  if (screen->send_count > screen->send_max) screen->send_count = screen->send_max;
}

// Asks "REALLY QUIT (Y/N)?" over the bare map; true when the answer is Y.
static bool orders_quit_prompt() {
  // Failing to create the prompt's bitmap ends the program with status 1.
  BITMAP *picture = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  if (!picture) exit(1);
  clear_bitmap(picture);
  map_draw(current_map, picture, MAP_ORIGIN_X, MAP_ORIGIN_Y);
  char answer[2] = {0, 0};
  // answer has room for one character and its terminating zero, and only 'Y' in answer[0] quits.
  prompt_text(picture, answer, sizeof answer, ORDERS_TEXT_X, ORDERS_CELL_Y, ORDERS_QUIT_COLOUR,
              ORDERS_TEXT_BACKGROUND, "REALLY QUIT (Y/N)?");
  destroy_bitmap(picture);
  // Cleared so that a close-box request, which lord_orders turns into Esc on every tick while it
  // is set, does not raise the prompt again.
  close_requested.store(0);
  return answer[0] == 'Y';
}

int orders_handle_key(OrdersScreen *screen, int key) {
  // readkey packs the scancode in the high byte and the character in the low byte.
  int scancode = (key >> 8) & 0xff;
  // An Esc answered with anything but Y goes on to the state switch. There Esc moves nothing, and
  // in LOOKING it only clears the no-troops notice.
  if (scancode == KEY_ESC && orders_quit_prompt()) return ORDERS_QUIT;
  // In a network game typing a letter starts a chat message; the key then
  // acts on the screen as well.
  if (net_mode != NET_MODE_LOCAL && scancode >= KEY_A && scancode <= KEY_Z) {
    chat_entry(screen->lord, key & 0xff);
  }
  switch (screen->order_state) {
    case ORDERS_LOOKING:
      orders_key_looking(screen, scancode);
      break;
    case ORDERS_SIZING:
      orders_key_sizing(screen, scancode);
      break;
    case ORDERS_POSITIONING:
      if (scancode == KEY_SPACE) orders_make_army(screen);
      else orders_move(scancode, &screen->dest_x, &screen->dest_y);
      break;
    case ORDERS_SENT:
      // SENT only waits for space; other keys are ignored.
      if (scancode == KEY_SPACE) screen->order_state = ORDERS_LOOKING;
      break;
    default:
      break;
  }
  // Every key except a confirmed quit returns 0.
  return 0;
}

static void orders_text(BITMAP *frame, int x, int y, int colour, const char *text) {
  textprintf_ex(frame, game_font, x, y, colour, ORDERS_TEXT_BACKGROUND, "%s", text);
}

static void orders_draw_status(const OrdersScreen *screen, BITMAP *frame) {
  int colour = orders_lord_colour(screen->lord);
  // The no-troops notice replaces the state's status line.
  if (screen->no_troops) {
    orders_text(frame, ORDERS_TEXT_X, ORDERS_STATUS_Y, colour, "NO TROOPS AVAILABLE-HIT SPACE");
    return;
  }
  switch (screen->order_state) {
    case ORDERS_LOOKING:
      textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_STATUS_Y, colour,
                    ORDERS_TEXT_BACKGROUND, "%s LOOKING (CTRL TO END)",
                    orders_lord_name(screen->lord));
      break;
    case ORDERS_SIZING:
      orders_text(frame, ORDERS_TEXT_X, ORDERS_STATUS_Y, colour, "ARROW KEYS SIZE, SPACE SEND");
      break;
    case ORDERS_POSITIONING:
      orders_text(frame, ORDERS_TEXT_X, ORDERS_STATUS_Y, colour,
                  "POSITION X WITH ARROW KEYS, THEN SPACE");
      break;
    case ORDERS_SENT:
      orders_text(frame, ORDERS_TEXT_X, ORDERS_STATUS_Y, colour, "HIT SPACE TO CONTINUE");
      break;
    default:
      break;
  }
}

// The castle line of the cursor cell.
static void orders_draw_castle_line(const OrdersScreen *screen, BITMAP *frame,
                                    const Castle *castle) {
  if (!castle) return;
  // A foreign castle shows only its owner's name, and nothing for an owner outside the lords'
  // range. The lord's own garrison and levy show only while LOOKING, with the send hint only when
  // the castle holds troops, since orders_find_source refuses an empty castle.
  if (castle->owner != screen->lord) {
    if (!orders_is_lord(castle->owner)) return;
    textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_CELL_Y,
                  orders_lord_colour(castle->owner), ORDERS_TEXT_BACKGROUND, "%s'S CASTLE",
                  orders_lord_name(castle->owner));
    return;
  }
  if (screen->order_state != ORDERS_LOOKING) return;
  int colour = orders_lord_colour(screen->lord);
  orders_text(frame, ORDERS_TEXT_X, ORDERS_CELL_Y, colour, "   YOUR CASTLE");
  textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_DETAIL_Y, colour, ORDERS_TEXT_BACKGROUND,
                "TROOPS: %d  LEVY: %d     %s", castle->troops, castle->levy,
                castle->troops != 0 ? "(SPACE-SEND)" : "");
}

// The line that tells what the cursor cell holds.
static void orders_draw_cell_line(const OrdersScreen *screen, BITMAP *frame, int owner) {
  const MapCell *cell = &current_map->cells[screen->cursor_y][screen->cursor_x];
  const int32_t *colours = current_map->terrain_colour;
  // Woods and rocks show only the terrain name, whoever stands there. On grass, an empty cell
  // shows GRASS, a foreign army shows its owner, and the lord's own troops are left to
  // orders_draw_own_troops.
  switch (cell->terrain) {
    case TERRAIN_WOODS:
      orders_text(frame, ORDERS_TEXT_X, ORDERS_CELL_Y, colours[TERRAIN_WOODS], "WOODS");
      break;
    case TERRAIN_ROCKS:
      orders_text(frame, ORDERS_TEXT_X, ORDERS_CELL_Y, colours[TERRAIN_ROCKS], "ROCKS");
      break;
    case TERRAIN_GRASS:
      if (owner == -1) {
        orders_text(frame, ORDERS_TEXT_X, ORDERS_CELL_Y, colours[TERRAIN_GRASS], "GRASS");
      } else if (owner != screen->lord && orders_is_lord(owner)) {
        textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_CELL_Y, orders_lord_colour(owner),
                      ORDERS_TEXT_BACKGROUND, "%s'S TROOPS", orders_lord_name(owner));
      }
      break;
    case TERRAIN_CASTLE:
      orders_draw_castle_line(screen, frame, cell->castle);
      break;
    default:
      break;
  }
}

// The lord's own troops on the cursor cell, with the marching ones listed.
static void orders_draw_own_troops(const OrdersScreen *screen, BITMAP *frame) {
  int x = screen->cursor_x;
  int y = screen->cursor_y;
  const MapCell *cell = &current_map->cells[y][x];
  // A castle cell gets its lines from orders_draw_castle_line, so only the marching list is drawn
  // for it. In woods the lines take the woods colour and say the troops are hidden.
  if (cell->terrain != TERRAIN_CASTLE) {
    bool woods = cell->terrain == TERRAIN_WOODS;
    int colour = woods ? current_map->terrain_colour[TERRAIN_WOODS]
                       : orders_lord_colour(screen->lord);
    Army *standing = army_find_stationed(current_map->armies, x, y);
    orders_text(frame, ORDERS_TEXT_X, ORDERS_CELL_Y, colour,
                woods ? "    YOUR TROOPS, HIDDEN" : "    YOUR TROOPS");
    textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_DETAIL_Y, colour,
                  ORDERS_TEXT_BACKGROUND, "IDLE TROOPS: %d", standing ? standing->troops : 0);
    if (standing) orders_text(frame, ORDERS_SEND_HINT_X, ORDERS_DETAIL_Y, colour, "(SPACE-SEND)");
  }
  draw_marching_armies(current_map->armies, x, y, frame, ORDERS_ARMY_LIST_X, ORDERS_ARMY_LIST_Y);
}

static void orders_draw_cursor(const OrdersScreen *screen, BITMAP *frame) {
  // The map is drawn at 8, 8, so x + 8..x + 23 by y + 8..y + 15 is the cell itself (column 2 spans
  // 40 to 55). The two wider rectangles thicken the frame outside it.
  int x = CELL_WIDTH * screen->cursor_x;
  int y = CELL_HEIGHT * screen->cursor_y;
  rect(frame, x + 8, y + 8, x + 23, y + 15, CURSOR_COLOUR);
  rect(frame, x + 7, y + 8, x + 24, y + 15, CURSOR_COLOUR);
  rect(frame, x + 6, y + 7, x + 25, y + 16, CURSOR_COLOUR);
}

// The X that marks the destination being placed.
static void orders_draw_dest_mark(const OrdersScreen *screen, BITMAP *frame) {
  // Uses the same origin as the cursor; the mark is built from lines, rectangles and pixels around
  // the destination cell.
  int x = CELL_WIDTH * screen->dest_x;
  int y = CELL_HEIGHT * screen->dest_y;
  int c = CURSOR_COLOUR;
  hline(frame, x + 10, y + 7, x + 21, c);
  rect(frame, x + 12, y + 8, x + 19, y + 9, c);
  putpixel(frame, x + 12, y + 10, c);
  putpixel(frame, x + 13, y + 10, c);
  putpixel(frame, x + 18, y + 10, c);
  putpixel(frame, x + 19, y + 10, c);
  rectfill(frame, x + 8, y + 10, x + 11, y + 13, c);
  rectfill(frame, x + 20, y + 10, x + 23, y + 13, c);
  rectfill(frame, x + 6, y + 9, x + 7, y + 14, c);
  rectfill(frame, x + 24, y + 9, x + 25, y + 14, c);
  putpixel(frame, x + 12, y + 13, c);
  putpixel(frame, x + 13, y + 13, c);
  putpixel(frame, x + 18, y + 13, c);
  putpixel(frame, x + 19, y + 13, c);
  rect(frame, x + 12, y + 14, x + 19, y + 15, c);
  hline(frame, x + 10, y + 16, x + 21, c);
}

void orders_draw(const OrdersScreen *screen, BITMAP *frame) {
  if (!current_map || !frame) return;
  map_draw(current_map, frame, MAP_ORIGIN_X, MAP_ORIGIN_Y);
  orders_draw_status(screen, frame);
  // The owner of the armies at the cursor, as army_owner_at reports it; the cell line treats -1 as
  // none.
  int owner = army_owner_at(current_map->armies, screen->cursor_x, screen->cursor_y);
  orders_draw_cell_line(screen, frame, owner);
  int colour = orders_lord_colour(screen->lord);
  // While sizing, the size lines overprint the cell line on an opaque background.
  if (screen->order_state == ORDERS_SIZING) {
    textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_CELL_Y, colour, ORDERS_TEXT_BACKGROUND,
                  "TROOPS 1-%d", screen->send_max);
    textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_DETAIL_Y, colour,
                  ORDERS_TEXT_BACKGROUND, "  SENDING %d", screen->send_count);
  } else if (owner == screen->lord && screen->order_state != ORDERS_SENT) {
    orders_draw_own_troops(screen, frame);
  }
  orders_draw_cursor(screen, frame);
  if (screen->order_state == ORDERS_POSITIONING) orders_draw_dest_mark(screen, frame);
  // Drawn after the cursor, over the cell line.
  if (screen->order_state == ORDERS_SENT) {
    textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_CELL_Y, colour, ORDERS_TEXT_BACKGROUND,
                  "ARMY OF %d SENT", screen->send_count);
  }
}

void orders_draw_frame(const OrdersScreen *screen) {
  BITMAP *frame = screen_updater_begin(screen_updater);
  orders_draw(screen, frame);
  screen_updater_show(screen_updater);
}

// Shows that the lord is out until a key (or the host's resolution) ends it.
static void orders_not_survived(int lord) {
  // The lord gets one frame saying it is out, then the loop waits for a key; a client also stops
  // once watching is set.
  BITMAP *frame = screen_updater_begin(screen_updater);
  map_draw(current_map, frame, MAP_ORIGIN_X, MAP_ORIGIN_Y);
  textprintf_ex(frame, game_font, ORDERS_TEXT_X, ORDERS_STATUS_Y, orders_lord_colour(lord),
                ORDERS_TEXT_BACKGROUND, "%s DID NOT SURVIVE!", orders_lord_name(lord));
  screen_updater_show(screen_updater);
  for (;;) {
    if (keypressed()) {
      readkey();
      break;
    }
    frame_pump();
    if (net_mode == NET_MODE_CLIENT && watching) break;
  }
  // Marked as quit, so every later call for this lord returns ORDERS_LORD_OUT at once.
  lords[lord].quit = FLAG_SET;
}

static bool orders_ctrl_held() { return key[KEY_LCONTROL] || key[KEY_RCONTROL]; }

int lord_orders(int lord) {
  // Only lords 1 to MAX_LORDS that have not quit take orders.
  if (lord < 1 || lord > MAX_LORDS || lords[lord].quit) return ORDERS_LORD_OUT;
  if (!current_map) return ORDERS_LORD_OUT;
  if (!lord_is_alive(lord)) {
    orders_not_survived(lord);
    return ORDERS_LORD_OUT;
  }
  // Earlier key presses are dropped and ticks are counted from now, so the phase starts with no
  // queued input.
  clear_keybuf();
  tick_counter.store(0);
  OrdersScreen screen;
  orders_screen_init(&screen, lord);
  for (;;) {
    // Only network games pump frames here.
    if (net_mode != NET_MODE_LOCAL) frame_pump();
    if (net_mode == NET_MODE_CLIENT && watching) return ORDERS_FINISHED;
    if (connection_lost) return ORDERS_QUIT;
    // Each pending tick handles at most one key, so input is paced by the tick counter; a tick
    // with no key is simply used up.
    while (tick_counter.load() > 0) {
      tick_counter.fetch_sub(1);
      // Ctrl ends the turn only once released, so a still-held key is not seen by the next call.
      // Zeroing the ticks stops the drain, and the loop still draws one more frame before
      // returning.
      if (orders_ctrl_held()) {
        while (orders_ctrl_held()) rest(1);
        screen.finished = 1;
        tick_counter.store(0);
      }
      // A click on the close box acts as Esc.
      if (close_requested.load()) simulate_keypress(KEY_ESC << 8);
      if (keypressed() && orders_handle_key(&screen, readkey()) == ORDERS_QUIT) {
        return ORDERS_QUIT;
      }
    }
    orders_draw_frame(&screen);
    rest(ORDERS_FRAME_REST_MS);
    if (screen.finished) return ORDERS_FINISHED;
  }
}
