/*
 * Drives a single lord's orders screen. orders_screen_init puts the cursor on (9, 9) in the
 * looking state; orders_handle_key moves through sizing, positioning and sent, taking troops from
 * the lord's castle or standing army under the cursor into a new marching army. orders_draw paints
 * a status line at y 0 and cell lines from y 160 to 176, which tests read back as text in a
 * colour. lord_orders runs the whole screen on queued keys, with the quit prompt, CTRL, close box
 * and network flags, and returns ORDERS_QUIT, ORDERS_FINISHED or ORDERS_LORD_OUT. Tests with
 * several cases rebuild the map for each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orders_fixture.h"

using OrdersTest = OrdersFixture;

// Each case forces a state and reads the status line at (8, 0) in the colour LORD_COLOUR_BASE +
// lord; with no_troops set the looking text gives way to the no-troops message.
TEST_F(OrdersTest, StatusLineNamesTheStateInTheLordsColour) {
  struct Case {
    int lord;
    int state;
    int no_troops;
    const char *text;
  };
  const Case cases[] = {
      {1, ORDERS_LOOKING, 0, "ALICE LOOKING (CTRL TO END)"},
      {2, ORDERS_LOOKING, 0, "BOB LOOKING (CTRL TO END)"},
      {1, ORDERS_LOOKING, 1, "NO TROOPS AVAILABLE-HIT SPACE"},
      {3, ORDERS_SIZING, 0, "ARROW KEYS SIZE, SPACE SEND"},
      {1, ORDERS_POSITIONING, 0, "POSITION X WITH ARROW KEYS, THEN SPACE"},
      {4, ORDERS_SENT, 0, "HIT SPACE TO CONTINUE"},
  };
  for (const Case &c : cases) {
    OrdersScreen s;
    orders_screen_init(&s, c.lord);
    s.order_state = c.state;
    s.no_troops = c.no_troops;
    s.dest_x = s.dest_y = 9;  // the mark of a destination at the top would cross the line
    BITMAP *f = draw(s);
    int colour = LORD_COLOUR_BASE + c.lord;
    int n = static_cast<int>(strlen(c.text));
    EXPECT_EQ(test_read_text(f, 8, 0, n, colour), c.text);
    // Opaque on the field colour, and nothing after the text.
    EXPECT_TRUE(test_cell_is_glyph(f, 8, 0, c.text[0], colour, 0)) << c.text;
    EXPECT_EQ(test_read_text(f, 8 + 8 * n, 0, 2, colour), "  ") << c.text;
  }
}

// Each case builds on (9, 9), where the cursor starts, and checks the line at (8, 160) and, for
// the lord's own pieces, the detail line at (8, 168). The leading spaces are part of the expected
// text, and an empty castle shows no send hint.
TEST_F(OrdersTest, CellLineDescribesTheCursorCell) {
  struct Case {
    const char *what;
    std::function<void(OrdersTest *)> build;
    const char *line;
    int colour;
    const char *detail;  // at (8, 168), or null
    int detail_colour;
  };
  const Case cases[] = {
      {"woods", [](OrdersTest *t) { t->set_terrain(9, 9, TERRAIN_WOODS); }, "WOODS", 3, nullptr, 0},
      {"rocks", [](OrdersTest *t) { t->set_terrain(9, 9, TERRAIN_ROCKS); }, "ROCKS", 2, nullptr, 0},
      {"grass", [](OrdersTest *) {}, "GRASS", 1, nullptr, 0},
      {"foreign troops", [](OrdersTest *t) { t->add_army(9, 9, 2, 40, false); }, "BOB'S TROOPS", 6,
       nullptr, 0},
      {"foreign castle", [](OrdersTest *t) { t->add_castle(9, 9, 3, 40); }, "CAROL'S CASTLE", 7,
       nullptr, 0},
      {"neutral castle", [](OrdersTest *t) { t->add_castle(9, 9, 0, 12); }, "GORVE'S CASTLE", 4,
       nullptr, 0},
      {"own castle", [](OrdersTest *t) { t->add_castle(9, 9, 1, 30, 5); }, "   YOUR CASTLE", 5,
       "TROOPS: 30  LEVY: 5     (SPACE-SEND)", 5},
      {"empty own castle", [](OrdersTest *t) { t->add_castle(9, 9, 1, 0, 7); }, "   YOUR CASTLE",
       5, "TROOPS: 0  LEVY: 7       ", 5},
      {"own standing troops", [](OrdersTest *t) { t->add_army(9, 9, 1, 12, true); },
       "    YOUR TROOPS", 5, "IDLE TROOPS: 12", 5},
      {"own marching troops in woods",
       [](OrdersTest *t) {
         // Marching troops are not idle, so the idle count is 0, and the line takes the woods
         // colour and reads HIDDEN.
         t->set_terrain(9, 9, TERRAIN_WOODS);
         t->add_army(9, 9, 1, 7, false);
       },
       "    YOUR TROOPS, HIDDEN", 3, "IDLE TROOPS: 0", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh map per case, so nothing built by an earlier case stays on the cell.
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    c.build(this);
    OrdersScreen s;
    orders_screen_init(&s, 1);
    BITMAP *f = draw(s);
    int n = static_cast<int>(strlen(c.line));
    EXPECT_EQ(test_read_text(f, 8, 160, n, c.colour), c.line);
    if (c.detail) {
      int m = static_cast<int>(strlen(c.detail));
      EXPECT_EQ(test_read_text(f, 8, 168, m, c.detail_colour), c.detail);
    }
  }
}

TEST_F(OrdersTest, OwnTroopsShowTheSendHintAndTheMarchingArmies) {
  // Three of the lord's armies and one of lord 2's share (9, 9); the last one added heads the
  // list.
  add_army(9, 9, 1, 7, false);
  add_army(9, 9, 1, 12, true);
  add_army(9, 9, 1, 3, false);
  add_army(9, 9, 2, 99, false);  // another lord's army is not listed
  OrdersScreen s;
  orders_screen_init(&s, 1);
  // The newest army on the cell is lord 2's: the cell then reads as theirs.
  EXPECT_EQ(test_read_text(draw(s), 8, 160, 12, 6), "BOB'S TROOPS");

  // Removing the head leaves the lord's own three: 12 idle from the standing one, the send hint,
  // and the marching 3 and 7 listed newest first, 80 pixels apart.
  Army *foreign = current_map->armies;
  army_remove(&current_map->armies, foreign);
  BITMAP *f = draw(s);
  EXPECT_EQ(test_read_text(f, 8, 160, 15, 5), "    YOUR TROOPS");
  EXPECT_EQ(test_read_text(f, 8, 168, 15, 5), "IDLE TROOPS: 12");
  EXPECT_EQ(test_read_text(f, 208, 168, 12, 5), "(SPACE-SEND)");
  EXPECT_EQ(test_read_text(f, 32, 176, 3, 5), "^_3");
  EXPECT_EQ(test_read_text(f, 112, 176, 3, 5), "^_7");
  // The glyph is opaque, on background 0.
  EXPECT_TRUE(test_cell_is_glyph(f, 32, 176, '^', 5, 0));

  // On the lord's castle the list shows alone, under the castle line.
  map_destroy(current_map);
  current_map = map_create(LEVEL_NO_TERRAIN);
  add_castle(9, 9, 1, 20);
  add_army(9, 9, 1, 4, false);
  f = draw(s);
  EXPECT_EQ(test_read_text(f, 8, 160, 14, 5), "   YOUR CASTLE");
  EXPECT_EQ(test_read_text(f, 32, 176, 3, 5), "^_4");
}

// Up adds ten and stops at the source's 25 (10, 20, 25), Down takes ten (15), Right adds one (16),
// Left takes one and stops at 0. Space at 0 goes back to looking and makes nothing.
TEST_F(OrdersTest, SizingIsHeldBetweenZeroAndTheSourceTroops) {
  Castle *castle = add_castle(9, 9, 1, 25);
  OrdersScreen s;
  orders_screen_init(&s, 1);
  press(&s, KEY_SPACE);
  ASSERT_EQ(s.order_state, ORDERS_SIZING);
  EXPECT_EQ(s.send_max, 25);
  EXPECT_EQ(s.send_count, 0);

  const int ups[] = {10, 20, 25};
  for (int expected : ups) {
    press(&s, KEY_UP);
    EXPECT_EQ(s.send_count, expected);
  }
  press(&s, KEY_DOWN);
  EXPECT_EQ(s.send_count, 15);
  BITMAP *f = draw(s);
  // The range line starts at 1 though sizing may reach 0.
  EXPECT_EQ(test_read_text(f, 8, 160, 11, 5), "TROOPS 1-25");
  EXPECT_EQ(test_read_text(f, 8, 168, 12, 5), "  SENDING 15");
  EXPECT_EQ(test_read_text(f, 8, 0, 27, 5), "ARROW KEYS SIZE, SPACE SEND");
  press(&s, KEY_RIGHT);
  EXPECT_EQ(s.send_count, 16);
  press(&s, KEY_LEFT, 20);
  EXPECT_EQ(s.send_count, 0);
  press(&s, KEY_DOWN);
  EXPECT_EQ(s.send_count, 0);

  press(&s, KEY_SPACE);
  EXPECT_EQ(s.order_state, ORDERS_LOOKING);
  EXPECT_EQ(army_count(), 0);
  EXPECT_EQ(castle->troops, 25);
}

// Trace: Space sizes, Up gives 10, Right twice 12; Space positions with the destination on the
// source (9, 9). Arrows now move the destination to (11, 10), not the cursor, and nothing is taken
// until the last Space, which makes a marching army of 12 at the source with full moves and leaves
// the castle 18.
TEST_F(OrdersTest, AnOrderMakesAMarchingArmyFromTheSource) {
  Castle *castle = add_castle(9, 9, 1, 30);
  OrdersScreen s;
  orders_screen_init(&s, 1);
  press(&s, KEY_SPACE);
  press(&s, KEY_UP);
  press(&s, KEY_RIGHT, 2);
  press(&s, KEY_SPACE);
  ASSERT_EQ(s.order_state, ORDERS_POSITIONING);
  EXPECT_EQ(s.dest_x, 9);
  EXPECT_EQ(s.dest_y, 9);
  press(&s, KEY_RIGHT, 2);
  press(&s, KEY_DOWN);
  EXPECT_EQ(s.cursor_x, 9);
  EXPECT_EQ(s.cursor_y, 9);
  EXPECT_EQ(army_count(), 0);
  EXPECT_EQ(castle->troops, 30);

  press(&s, KEY_SPACE);
  ASSERT_EQ(s.order_state, ORDERS_SENT);
  Army *a = current_map->armies;
  ASSERT_NE(a, nullptr);
  EXPECT_GT(a->id, 0);
  EXPECT_EQ(a->owner, 1);
  EXPECT_EQ(a->x, 9);
  EXPECT_EQ(a->y, 9);
  EXPECT_EQ(a->dest_x, 11);
  EXPECT_EQ(a->dest_y, 10);
  EXPECT_EQ(a->troops, 12);
  EXPECT_EQ(a->stationed, 0);
  EXPECT_EQ(a->moves_left, ARMY_MOVES_PER_TURN);
  EXPECT_EQ(castle->troops, 18);

  BITMAP *f = draw(s);
  EXPECT_EQ(test_read_text(f, 8, 0, 21, 5), "HIT SPACE TO CONTINUE");
  EXPECT_EQ(test_read_text(f, 8, 160, 15, 5), "ARMY OF 12 SENT");

  // Space after sending returns to looking with the cursor where it was.
  press(&s, KEY_SPACE);
  EXPECT_EQ(s.order_state, ORDERS_LOOKING);
  EXPECT_EQ(s.cursor_x, 9);
  // A second order takes from what is left.
  press(&s, KEY_SPACE);
  EXPECT_EQ(s.send_max, 18);
  // Five Ups stop at the 18 left; two Spaces send them all to the source cell, and the empty
  // castle stays the lord's.
  press(&s, KEY_UP, 5);
  press(&s, KEY_SPACE, 2);
  EXPECT_EQ(castle->troops, 0);
  EXPECT_EQ(castle->owner, 1);
  EXPECT_EQ(current_map->armies->troops, 18);
  EXPECT_EQ(army_count(), 2);
  // The emptied castle is no source any more.
  press(&s, KEY_SPACE, 2);
  EXPECT_EQ(s.order_state, ORDERS_LOOKING);
  EXPECT_EQ(s.no_troops, 1);
}

// Sending all ten of a standing army (one Up) removes it, leaving only the new army; sending four
// (Right four times) leaves six in it, behind the new army in the list.
TEST_F(OrdersTest, AStandingArmyGoesWhenAllItsTroopsAreSent) {
  struct Case {
    int send_ups;
    int expected_armies;
    int left;
  };
  const Case cases[] = {{1, 1, 0}, {0, 2, 6}};
  for (const Case &c : cases) {
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    Army *standing = add_army(9, 9, 1, 10, true);
    OrdersScreen s;
    orders_screen_init(&s, 1);
    press(&s, KEY_SPACE);
    EXPECT_EQ(s.send_max, 10);
    if (c.send_ups) press(&s, KEY_UP, c.send_ups);
    else press(&s, KEY_RIGHT, 4);
    press(&s, KEY_SPACE, 2);
    ASSERT_EQ(s.order_state, ORDERS_SENT);
    EXPECT_EQ(army_count(), c.expected_armies);
    Army *made = current_map->armies;
    EXPECT_EQ(made->troops, 10 - c.left);
    EXPECT_EQ(made->stationed, 0);
    if (c.left) {
      EXPECT_EQ(made->next, standing);
      EXPECT_EQ(standing->troops, c.left);
    }
  }
}

// Thirty presses from (9, 9) push past any edge; the cursor stops at 0 or 18. In positioning the
// same keys clamp the destination and leave the cursor alone.
TEST_F(OrdersTest, DestinationAndCursorStayOnTheMap) {
  struct Case {
    int scancode;
    int x, y;
  };
  const Case cases[] = {{KEY_LEFT, 0, 9}, {KEY_RIGHT, 18, 9}, {KEY_UP, 9, 0}, {KEY_DOWN, 9, 18}};
  for (const Case &c : cases) {
    OrdersScreen s;
    orders_screen_init(&s, 1);
    EXPECT_EQ(s.cursor_x, 9);
    EXPECT_EQ(s.cursor_y, 9);
    press(&s, c.scancode, 30);
    EXPECT_EQ(s.cursor_x, c.x);
    EXPECT_EQ(s.cursor_y, c.y);
  }
  add_castle(9, 9, 1, 30);
  for (const Case &c : cases) {
    OrdersScreen s;
    orders_screen_init(&s, 1);
    press(&s, KEY_SPACE);
    press(&s, KEY_RIGHT);
    press(&s, KEY_SPACE);
    press(&s, c.scancode, 30);
    EXPECT_EQ(s.dest_x, c.x);
    EXPECT_EQ(s.dest_y, c.y);
    EXPECT_EQ(s.cursor_x, 9);
    EXPECT_EQ(s.cursor_y, 9);
  }
}

// Cell (x, y) starts at pixel (16x, 8y).
TEST_F(OrdersTest, CursorAndDestinationMarkAreDrawnInTheCursorColour) {
  add_castle(9, 9, 1, 30);
  OrdersScreen s;
  orders_screen_init(&s, 1);
  BITMAP *f = draw(s);
  // Cursor on (9, 9): X 144, Y 72; three rectangles around the cell.
  const int cursor_pixels[][2] = {{152, 80}, {167, 87}, {151, 84}, {168, 84},
                                  {150, 79}, {169, 88}, {160, 79}, {160, 88}};
  for (const auto &p : cursor_pixels) EXPECT_EQ(test_pixel(f, p[0], p[1]), CURSOR_COLOUR);
  // Just outside the cursor's outer rectangle.
  EXPECT_NE(test_pixel(f, 149, 84), CURSOR_COLOUR);
  EXPECT_NE(test_pixel(f, 160, 78), CURSOR_COLOUR);

  s.order_state = ORDERS_POSITIONING;
  s.dest_x = 3;
  s.dest_y = 4;  // X 48, Y 32
  f = draw(s);
  const int mark_pixels[][2] = {{58, 39}, {69, 39}, {60, 40}, {67, 41}, {60, 42}, {61, 42},
                                {66, 42}, {67, 42}, {56, 42}, {59, 45}, {68, 42}, {71, 45},
                                {54, 41}, {55, 46}, {72, 41}, {73, 46}, {60, 45}, {67, 45},
                                {60, 46}, {67, 47}, {58, 48}, {69, 48}};
  for (const auto &p : mark_pixels) {
    EXPECT_EQ(test_pixel(f, p[0], p[1]), CURSOR_COLOUR) << p[0] << "," << p[1];
  }
  const int clear_pixels[][2] = {{57, 39}, {70, 39}, {64, 43}, {62, 42}, {62, 45}, {53, 41}};
  for (const auto &p : clear_pixels) {
    EXPECT_NE(test_pixel(f, p[0], p[1]), CURSOR_COLOUR) << p[0] << "," << p[1];
  }
  // The destination mark is drawn in positioning only.
  s.order_state = ORDERS_SIZING;
  EXPECT_NE(test_pixel(draw(s), 58, 39), CURSOR_COLOUR);
}

// None of these cells is a source, not even an own marching army or an empty own castle. Space
// shows the message, Space hides it, Space shows it again, and any other key hides it without
// moving the cursor or making an army.
TEST_F(OrdersTest, SpaceWithoutASourceTogglesTheNoTroopsMessage) {
  struct Case {
    const char *what;
    std::function<void(OrdersTest *)> build;
  };
  const Case cases[] = {
      {"empty grass", [](OrdersTest *) {}},
      {"another lord's castle", [](OrdersTest *t) { t->add_castle(9, 9, 2, 40); }},
      {"a neutral castle", [](OrdersTest *t) { t->add_castle(9, 9, 0, 40); }},
      {"an empty own castle", [](OrdersTest *t) { t->add_castle(9, 9, 1, 0); }},
      {"another lord's standing army", [](OrdersTest *t) { t->add_army(9, 9, 2, 5, true); }},
      {"an own marching army", [](OrdersTest *t) { t->add_army(9, 9, 1, 5, false); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    c.build(this);
    int armies = army_count();
    OrdersScreen s;
    orders_screen_init(&s, 1);
    press(&s, KEY_SPACE);
    EXPECT_EQ(s.order_state, ORDERS_LOOKING);
    EXPECT_EQ(s.no_troops, 1);
    EXPECT_EQ(test_read_text(draw(s), 8, 0, 29, 5), "NO TROOPS AVAILABLE-HIT SPACE");
    press(&s, KEY_SPACE);
    EXPECT_EQ(s.no_troops, 0);
    press(&s, KEY_SPACE);
    EXPECT_EQ(s.no_troops, 1);
    // A plain key here: net_mode is local, so no chat line opens.
    orders_handle_key(&s, (KEY_A << 8) | 'a');  // any other key hides it
    EXPECT_EQ(s.no_troops, 0);
    EXPECT_EQ(s.cursor_x, 9);
    EXPECT_EQ(army_count(), armies);
  }
  // An order that starts clears it as well.
  map_destroy(current_map);
  current_map = map_create(LEVEL_NO_TERRAIN);
  add_castle(9, 9, 1, 5);
  OrdersScreen s;
  orders_screen_init(&s, 1);
  s.no_troops = 1;
  press(&s, KEY_SPACE);
  EXPECT_EQ(s.no_troops, 0);
  EXPECT_EQ(s.order_state, ORDERS_SIZING);
}

// In each non-looking state these keys must leave the whole screen struct byte for byte as it was,
// and make no army.
TEST_F(OrdersTest, KeysWithoutAMeaningInAStateChangeNothing) {
  add_castle(9, 9, 1, 30);
  const int states[] = {ORDERS_SIZING, ORDERS_POSITIONING, ORDERS_SENT};
  const int keys[] = {(KEY_A << 8) | 'a', (KEY_ENTER << 8) | 13, (KEY_5 << 8) | '5',
                      scan_key(KEY_TAB)};
  for (int state : states) {
    for (int k : keys) {
      OrdersScreen s;
      orders_screen_init(&s, 1);
      s.order_state = state;
      s.send_max = 30;
      s.send_count = 7;
      s.dest_x = 4;
      s.dest_y = 5;
      OrdersScreen before = s;
      orders_handle_key(&s, k);
      EXPECT_EQ(memcmp(&before, &s, sizeof s), 0) << state << " " << k;
    }
  }
  EXPECT_EQ(army_count(), 0);
}

// Lord 0 and a lord already out return at once: the target keeps its colour 7 at both corners and
// the queued "x" stays unread, so it is cleared by hand before TearDown checks the queue.
TEST_F(OrdersTest, LordZeroAndLordsOutReturnAtOnce) {
  add_castle(3, 3, 2, 30);
  test_keys_push_text("x");
  BITMAP *target = screen_updater->target;
  clear_to_color(target, 7);
  EXPECT_EQ(lord_orders(0), ORDERS_LORD_OUT);
  lords[2].quit = FLAG_SET;
  EXPECT_EQ(lord_orders(2), ORDERS_LORD_OUT);
  EXPECT_EQ(test_pixel(target, 0, 0), 7);
  EXPECT_EQ(test_pixel(target, 319, 199), 7);
  EXPECT_EQ(test_keys_pending(), 1);
  test_keys_clear();
}

TEST_F(OrdersTest, ALordWithNothingLeftDidNotSurvive) {
  add_castle(3, 3, 1, 30);
  // Lord 2's one marching troop keeps it alive; lord 3 holds nothing.
  add_army(5, 5, 2, 1, false);  // a marching army keeps lord 2 alive
  EXPECT_TRUE(lord_is_alive(1));
  EXPECT_TRUE(lord_is_alive(2));
  EXPECT_FALSE(lord_is_alive(3));

  std::string seen;
  // The hook runs on each key read, so seen holds the screen shown while the lord waits for its
  // key.
  test_keys_on_read([&] { seen = test_read_text(screen_updater->target, 8, 0, 22, 7); });
  test_keys_push_text("x");
  EXPECT_EQ(lord_orders(3), ORDERS_LORD_OUT);
  EXPECT_EQ(seen, "CAROL DID NOT SURVIVE!");
  EXPECT_EQ(lords[3].quit, FLAG_SET);
  // Later turns pass it by without a frame or a key.
  test_keys_push_text("x");
  EXPECT_EQ(lord_orders(3), ORDERS_LORD_OUT);
  EXPECT_EQ(test_keys_pending(), 1);
  test_keys_clear();
}

// Reads: Space, Up, Esc, then "n" as the prompt's first key, when the prompt line is checked and
// the status line is blank. After "n" and Enter, Up takes sizing from 10 to 20 and two Spaces send
// 20, leaving 10.
TEST_F(OrdersTest, TheQuitPromptEndsOnYesAndGoesOnOtherwise) {
  Castle *castle = add_castle(9, 9, 1, 30);
  std::string prompt_line;
  std::string status_line;
  int reads = 0;
  test_keys_on_read([&] {
    if (++reads != 4) return;  // the first key read by the quit prompt
    prompt_line = test_read_text(screen_updater->target, 8, 160, 19, 15);
    status_line = test_read_text(screen_updater->target, 8, 0, 5, 5);
  });
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_UP);
  push_escape();
  test_keys_push_text("n");
  push_enter();
  test_keys_push_scancode(KEY_UP);
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  push_quit_yes();
  EXPECT_EQ(lord_orders(1), ORDERS_QUIT);
  EXPECT_EQ(prompt_line, "REALLY QUIT (Y/N)? ");
  EXPECT_EQ(status_line, "     ");  // over the bare map
  // After the N the order went on in the same state.
  ASSERT_EQ(army_count(), 1);
  EXPECT_EQ(current_map->armies->troops, 20);
  EXPECT_EQ(castle->troops, 10);
}

// The click opens the prompt before any key; "n" and Enter dismiss it and clear close_requested,
// after which Space, Up, Space, Space send one army of ten. The second run answers "y" and quits.
TEST_F(OrdersTest, TheCloseBoxOpensTheQuitPrompt) {
  add_castle(9, 9, 1, 30);
  std::string prompt_line;
  test_keys_on_read([&] {
    if (prompt_line.empty()) prompt_line = test_read_text(screen_updater->target, 8, 160, 18, 15);
  });
  close_requested.store(FLAG_SET);
  test_keys_push_text("n");
  push_enter();
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_UP);
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  push_quit_yes();
  EXPECT_EQ(lord_orders(1), ORDERS_QUIT);
  EXPECT_EQ(prompt_line, "REALLY QUIT (Y/N)?");
  // Answered once, the click is forgotten: the order after it went through.
  EXPECT_EQ(close_requested.load(), 0);
  EXPECT_EQ(army_count(), 1);

  close_requested.store(FLAG_SET);
  test_keys_push_text("y");
  push_enter();
  EXPECT_EQ(lord_orders(1), ORDERS_QUIT);
  EXPECT_EQ(close_requested.load(), 0);
}

// On the first read (Down, cursor to (9, 10)) the hook queues Right and clicks the close box.
// Right is handled before the one prompt, which "n" dismisses; Up then reaches the castle at (10,
// 9), and Space, Right, Space, Space send one troop.
TEST_F(OrdersTest, AClickWithAKeyWaitingHandlesTheKeyThenOnePrompt) {
  add_castle(10, 9, 1, 30);
  int reads = 0;
  test_keys_on_read([&] {
    if (++reads != 1) return;
    // The player's key is already in the buffer when the close box is clicked.
    simulate_keypress(KEY_RIGHT << 8);
    close_requested.store(FLAG_SET);
  });
  test_keys_push_scancode(KEY_DOWN);
  test_keys_push_text("n");
  push_enter();
  test_keys_push_scancode(KEY_UP);
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_RIGHT);
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  push_quit_yes();
  EXPECT_EQ(lord_orders(1), ORDERS_QUIT);
  // Down, the waiting Right and Up reached the castle: one order of one.
  ASSERT_EQ(army_count(), 1);
  EXPECT_EQ(current_map->armies->troops, 1);
  EXPECT_EQ(current_map->armies->x, 10);
  EXPECT_EQ(close_requested.load(), 0);
}

// The keys leave the screen sizing or, with one more Space, positioning; CTRL at 100 ms ends it
// with the order dropped and the castle untouched.
TEST_F(OrdersTest, CtrlEndsTheScreenAndDropsAnUnsentOrder) {
  struct Case {
    const char *what;
    int spaces_after_sizing;
  };
  const Case cases[] = {{"sizing", 0}, {"positioning", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    Castle *castle = add_castle(9, 9, 1, 30);
    test_keys_push_scancode(KEY_SPACE);
    test_keys_push_scancode(KEY_UP);
    for (int i = 0; i < c.spaces_after_sizing; i++) test_keys_push_scancode(KEY_SPACE);
    std::thread ctrl = hold_ctrl_later(KEY_LCONTROL, 100, 30);
    EXPECT_EQ(lord_orders(1), ORDERS_FINISHED);
    ctrl.join();
    EXPECT_EQ(army_count(), 0);
    EXPECT_EQ(castle->troops, 30);
  }
}

// Both CTRL keys are down from the start and come up at 40 and 150 ms; a return before 150 ms
// would mean one key up was enough.
TEST_F(OrdersTest, HoldingCtrlWaitsUntilBothKeysAreUp) {
  add_castle(9, 9, 1, 30);
  key[KEY_LCONTROL] = 1;
  key[KEY_RCONTROL] = 1;
  auto start = std::chrono::steady_clock::now();
  std::thread left([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    key[KEY_LCONTROL] = 0;
  });
  std::thread right([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    key[KEY_RCONTROL] = 0;
  });
  EXPECT_EQ(lord_orders(1), ORDERS_FINISHED);
  auto waited = std::chrono::steady_clock::now() - start;
  left.join();
  right.join();
  EXPECT_GE(waited, std::chrono::milliseconds(150));
}

// A lost connection quits at once; the watch finishes a joined machine's screen.
TEST_F(OrdersTest, ALostConnectionOrTheHostsResolutionEndsTheScreen) {
  add_castle(9, 9, 1, 30);
  connection_lost = FLAG_SET;
  EXPECT_EQ(lord_orders(1), ORDERS_QUIT);
  connection_lost = FLAG_CLEAR;
  net_mode = NET_MODE_CLIENT;
  watching = FLAG_SET;
  EXPECT_EQ(lord_orders(1), ORDERS_FINISHED);
  // The watch only ends a joined machine's screen: the host's and a local
  // game's go on until their own keys end them.
  for (int mode : {NET_MODE_LOCAL, NET_MODE_HOST}) {
    SCOPED_TRACE(mode);
    net_mode = mode;
    push_quit_yes();
    EXPECT_EQ(lord_orders(1), ORDERS_QUIT);
    EXPECT_EQ(test_keys_pending(), 0);
  }
  net_mode = NET_MODE_LOCAL;
  watching = FLAG_CLEAR;
}

// The troops the source still holds when the order is placed are the most
// it can give: the network may have taken some while the order was sized.
TEST_F(OrdersTest, AnOrderTakesNoMoreThanTheSourceStillHolds) {
  struct Case {
    const char *what;
    int left_in_source, sent, source_after;
  };
  const Case cases[] = {
      {"fewer than sized", 7, 7, 0},
      {"exactly as sized", 20, 20, 0},
      {"more than sized", 25, 20, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    Castle *castle = add_castle(9, 9, 1, 30);
    OrdersScreen s;
    orders_screen_init(&s, 1);
    press(&s, KEY_SPACE);
    press(&s, KEY_UP, 2);  // 20
    press(&s, KEY_SPACE);
    ASSERT_EQ(s.order_state, ORDERS_POSITIONING);
    // The source changes while positioning; the Space that follows sends the smaller of 20 and
    // what is left, giving 7, 20 or 20, and send_count follows.
    castle->troops = c.left_in_source;
    press(&s, KEY_RIGHT);
    press(&s, KEY_SPACE);
    ASSERT_EQ(army_count(), 1);
    EXPECT_EQ(current_map->armies->troops, c.sent);
    EXPECT_EQ(castle->troops, c.source_after);
    EXPECT_EQ(s.send_count, c.sent);
  }
}

// In a network game every letter key, a to z, opens the chat line first;
// other keys do not. The chat line here is answered with Enter at once.
TEST_F(OrdersTest, EveryLetterOpensTheChatLineInANetworkGame) {
  struct Case {
    int key;
    bool chat;
  };
  const Case cases[] = {
      {(KEY_A << 8) | 'a', true},   {(KEY_Z << 8) | 'z', true},  {(KEY_M << 8) | 'M', true},
      {(KEY_0 << 8) | '0', false},  {(KEY_9 << 8) | '9', false}, {KEY_SPACE << 8, false},
      {(KEY_ENTER << 8) | 13, false},
  };
  net_mode = NET_MODE_HOST;
  add_castle(9, 9, 1, 30);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    OrdersScreen s;
    orders_screen_init(&s, 1);
    // The queued Enter answers the chat line if one opens; for other keys it stays queued, so
    // pending is 1 and test_keys_clear drops it.
    push_enter();
    // Cleared to 0 so the title read below comes from this key only.
    clear_to_color(screen_updater_begin(screen_updater), 0);
    orders_handle_key(&s, c.key);
    EXPECT_EQ(test_keys_pending(), c.chat ? 0 : 1);
    std::string title = test_read_text(screen_updater->target, 0, 160, 17, 15);
    EXPECT_EQ(title == "SEND NET MESSAGE:", c.chat) << title;
    test_keys_clear();
  }
  net_mode = NET_MODE_LOCAL;
}

// Random keys against the whole screen: it neither crashes nor loses troops.
TEST_F(OrdersTest, ARandomKeyStormLeavesTheListsConsistent) {
  // Arrows weigh 16 in the pool and Space 6; letters stop at 'x', so no random key is a "y". About
  // one key in 60 becomes Esc.
  std::vector<int> pool;
  const int arrows[] = {KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN};
  for (int i = 0; i < 4; i++) {
    for (int a : arrows) pool.push_back(a << 8);
  }
  for (int i = 0; i < 6; i++) pool.push_back(KEY_SPACE << 8 | ' ');
  for (char c = 'a'; c <= 'x'; c++) pool.push_back((KEY_A + (c - 'a')) << 8 | c);
  pool.push_back(KEY_ENTER << 8 | 13);
  pool.push_back(KEY_BACKSPACE << 8 | 8);
  pool.push_back(KEY_3 << 8 | '3');
  pool.push_back(KEY_TAB << 8 | 9);

  for (unsigned seed = 1; seed <= 4; seed++) {
    SCOPED_TRACE(seed);
    map_destroy(current_map);
    // rand is seeded before the map is built; the key stream uses its own mt19937 with the same
    // seed.
    srand(seed);
    current_map = map_create(LEVEL_HILLS_AND_FORESTS);
    map_place_castles(current_map, 2, 20);
    // Standing armies of 5 to 8 troops at (0..3, 8), then 30 on every grass cell from (6, 6) to
    // (12, 12).
    for (int x = 0; x < 4; x++) add_army(x, 8, 1, 5 + x, true);
    // Pieces of the lord near the cursor's start, so that orders do happen.
    for (int y = 6; y <= 12; y++) {
      for (int x = 6; x <= 12; x++) {
        if (current_map->cells[y][x].terrain == TERRAIN_GRASS) add_army(x, y, 1, 30, true);
      }
    }
    int troops = total_troops();
    int armies = army_count();
    std::mt19937 random(seed);
    for (int i = 0; i < 3000; i++) {
      int k = pool[random() % pool.size()];
      if (random() % 60 == 0) k = KEY_ESC << 8 | 27;
      test_keys_push(k);
    }
    // The ending Esc, Backspace, "y" and Enter must quit with no key left over.
    push_escape();
    test_keys_push_char(KEY_BACKSPACE, 8);
    test_keys_push_text("y");
    push_enter();
    EXPECT_EQ(lord_orders(1), ORDERS_QUIT);
    EXPECT_EQ(test_keys_pending(), 0);
    // Orders move troops but never create or lose them.
    EXPECT_EQ(total_troops(), troops);
    EXPECT_GT(army_count(), armies);  // some orders went through
    for (Army *a = current_map->armies; a; a = a->next) {
      EXPECT_TRUE(map_on_map(a->x, a->y));
      EXPECT_TRUE(map_on_map(a->dest_x, a->dest_y));
      EXPECT_GE(a->troops, 0);
      // Standing armies may hold 0 troops; marching ones never do.
      if (a->stationed == 0) {
        EXPECT_GT(a->troops, 0);
      }
    }
    for (Castle *c = current_map->castles; c; c = c->next) EXPECT_GE(c->troops, 0);
  }
}

// Every order of a handful of keys keeps the screen and the lists sound.
TEST_F(OrdersTest, KeysInAnyOrderKeepTheScreenConsistent) {
  // Eight keys with Space four times give 8!/4! = 1680 distinct orders; next_permutation from the
  // sorted list visits each once. The lord's castle and standing army of 5 are sources; lord 2's
  // army at (9, 10) is not.
  std::vector<int> keys = {KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_SPACE,
                           KEY_SPACE, KEY_SPACE, KEY_SPACE, KEY_UP};
  std::sort(keys.begin(), keys.end());
  int permutations = 0;
  int orders_made = 0;
  do {
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    Castle *castle = add_castle(9, 9, 1, 30);
    add_army(10, 9, 1, 5, true);
    add_army(9, 10, 2, 5, true);
    int troops = total_troops();
    OrdersScreen s;
    orders_screen_init(&s, 1);
    for (int k : keys) {
      int armies_before = army_count();
      orders_handle_key(&s, scan_key(k));
      // Checked after every single key, not only at the end.
      ASSERT_GE(s.order_state, ORDERS_LOOKING);
      ASSERT_LE(s.order_state, ORDERS_SENT);
      ASSERT_TRUE(map_on_map(s.cursor_x, s.cursor_y));
      ASSERT_TRUE(map_on_map(s.dest_x, s.dest_y));
      ASSERT_TRUE(s.no_troops == 0 || s.no_troops == 1);
      if (s.order_state == ORDERS_SIZING) {
        ASSERT_GE(s.send_count, 0);
        ASSERT_LE(s.send_count, s.send_max);
      }
      if (s.order_state == ORDERS_POSITIONING) {
        ASSERT_GT(s.send_count, 0);
      }
      ASSERT_EQ(total_troops(), troops);
      ASSERT_GE(castle->troops, 0);
      // A new army takes the list's head, so in SENT with no army gone the head, if marching, is
      // the order just made.
      if (s.order_state == ORDERS_SENT && army_count() >= armies_before &&
          current_map->armies->stationed == 0) {
        ASSERT_EQ(current_map->armies->troops, s.send_count);
        ASSERT_EQ(current_map->armies->owner, 1);
      }
    }
    for (Army *a = current_map->armies; a; a = a->next) {
      if (a->stationed == 0) orders_made++;
    }
    permutations++;
  } while (std::next_permutation(keys.begin(), keys.end()));
  EXPECT_EQ(permutations, 1680);
  EXPECT_GT(orders_made, 0);
}

// One order of a single troop from the cursor cell, by keys; true when it
// made an army (the screen then shows "ARMY OF 1 SENT" until SPACE).
static bool give_one_troop(OrdersScreen *s) {
  // Space, Right (one troop), Space to position, Space to send on the source cell.
  press(s, KEY_SPACE);
  press(s, KEY_RIGHT);
  press(s, KEY_SPACE, 2);
  bool sent = s->order_state == ORDERS_SENT;
  if (sent) press(s, KEY_SPACE);
  return sent;
}

// The map holds 2000 armies at most, whoever gives the order: at the cap
// the screen goes back to looking, as when the source has nothing left.
TEST_F(OrdersTest, NoArmyIsMadeOnceTheMapHoldsTwoThousand) {
  for (int mode : {NET_MODE_LOCAL, NET_MODE_HOST, NET_MODE_CLIENT}) {
    SCOPED_TRACE(mode);
    net_mode = mode;
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    Castle *castle = add_castle(9, 9, 1, 30);
    while (army_count() < 1999) add_army(0, 0, 2, 1, true);
    OrdersScreen s;
    orders_screen_init(&s, 1);
    EXPECT_TRUE(give_one_troop(&s));
    EXPECT_EQ(army_count(), 2000);
    EXPECT_FALSE(give_one_troop(&s));
    EXPECT_EQ(s.order_state, ORDERS_LOOKING);
    EXPECT_EQ(army_count(), 2000);
    // Only the first order took a troop: 30 - 1 = 29.
    EXPECT_EQ(castle->troops, 29);
  }
  net_mode = NET_MODE_LOCAL;
}

// A lord gives 100 orders a turn at most; the next turn's screen takes again.
TEST_F(OrdersTest, TheHundredAndFirstOrderOfATurnMakesNoArmy) {
  for (int mode : {NET_MODE_LOCAL, NET_MODE_HOST, NET_MODE_CLIENT}) {
    SCOPED_TRACE(mode);
    net_mode = mode;
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    Castle *castle = add_castle(9, 9, 1, 500);
    OrdersScreen s;
    orders_screen_init(&s, 1);
    int made = 0;
    for (int i = 0; i < 100; i++) made += give_one_troop(&s);
    EXPECT_EQ(made, 100);
    EXPECT_FALSE(give_one_troop(&s));
    EXPECT_EQ(s.order_state, ORDERS_LOOKING);
    EXPECT_EQ(army_count(), 100);
    // 100 orders of one each leave 500 - 100 = 400.
    EXPECT_EQ(castle->troops, 400);
    // Re-initialising the screen, as a new turn does, lets the lord order again.
    orders_screen_init(&s, 1);  // the next turn
    EXPECT_TRUE(give_one_troop(&s));
    EXPECT_EQ(army_count(), 101);
  }
  net_mode = NET_MODE_LOCAL;
}
