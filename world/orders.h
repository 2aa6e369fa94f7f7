// A lord's orders screen: a cursor over the map, orders that send troops
// from the lord's castles and standing armies, CTRL to end, Esc to quit.
#pragma once

#include <cstdint>

struct BITMAP;

constexpr int ORDERS_LOOKING = 0;
constexpr int ORDERS_SIZING = 1;
constexpr int ORDERS_POSITIONING = 2;
constexpr int ORDERS_SENT = 3;

constexpr int ORDERS_LORD_OUT = 0;
constexpr int ORDERS_FINISHED = 1;
constexpr int ORDERS_QUIT = 2;

constexpr int CURSOR_COLOUR = 9;
constexpr int ORDERS_START_CELL = 9;

// The working values of one orders screen.
struct OrdersScreen {
  int lord;
  int cursor_x;
  int cursor_y;
  int dest_x;
  int dest_y;
  int order_state;
  int send_count;
  int send_max;
  int no_troops;  // 1 while the no-troops message shows
  int finished;   // 1 once CTRL ended the orders
  int orders_given;  // armies this screen made, up to LORD_ORDERS_PER_TURN
};

// The screen's start values for the lord: looking, the cursor on (9, 9).
void orders_screen_init(OrdersScreen *screen, int lord);
// Handles one key as readkey gives it; ORDERS_QUIT when the quit prompt got Y, else 0.
int orders_handle_key(OrdersScreen *screen, int key);
// Draws the screen's picture (map, texts, cursor, marks) on a cleared bitmap.
void orders_draw(const OrdersScreen *screen, BITMAP *frame);
// Draws one frame of the screen through the screen updater and presents it.
void orders_draw_frame(const OrdersScreen *screen);

// True when the lord holds a castle or an army on the current map.
bool lord_is_alive(int lord);
// 0 the lord is out, 1 its orders are finished, 2 the game ends on this machine.
int lord_orders(int lord);
