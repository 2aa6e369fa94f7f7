// The army and castle lists, the identifier counter and the cell questions.
#include <gtest/gtest.h>

#include "shell/game_state.h"
#include "test_support.h"
#include "world/army.h"

namespace {

// Like test_put_army, but on a bare list and with no destination, so dest_x and dest_y keep
// army_new's -1. Each new army becomes the head, so later calls come first.
Army *add_army(Army **list, int x, int y, int owner, int troops, int stationed) {
  Army *a = army_new(list);
  a->x = x;
  a->y = y;
  a->owner = owner;
  a->troops = troops;
  a->stationed = stationed;
  return a;
}

TEST(ArmyTest, NewArmyStartsUnplacedStandingAtTheHead) {
  Army *list = nullptr;
  Army *a = army_new(&list);
  Army *b = army_new(&list);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(list, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->x, -1);
  EXPECT_EQ(a->y, -1);
  EXPECT_EQ(a->dest_x, -1);
  EXPECT_EQ(a->dest_y, -1);
  EXPECT_EQ(a->owner, -1);
  EXPECT_EQ(a->stationed, -1);
  EXPECT_EQ(a->moves_left, 0);
  army_list_free(&list);
}

TEST(ArmyTest, IdentifiersGoOnAcrossListsAndSkipZeroWhenTheyWrap) {
  next_army_id = 0;  // as at program start
  Army *first = nullptr;
  EXPECT_EQ(army_new(&first)->id, 1);
  EXPECT_EQ(army_new(&first)->id, 2);
  army_list_free(&first);
  Army *second = nullptr;
  EXPECT_EQ(army_new(&second)->id, 3);  // a later game goes on where the last one stopped

  // From -1 the next identifier would be 0, which is skipped to 1. From INT32_MAX it wraps to
  // INT32_MIN, which is kept because only zero is skipped.
  next_army_id = -1;
  Army *c = army_new(&second);
  EXPECT_EQ(c->id, 1);
  next_army_id = INT32_MAX;
  Army *d = army_new(&second);
  EXPECT_EQ(d->id, INT32_MIN);
  army_list_free(&second);
  EXPECT_EQ(second, nullptr);
}

TEST(ArmyTest, RemoveUnlinksThatNodeAndGivesItsSuccessor) {
  Army *list = nullptr;
  Army *a = army_new(&list);
  Army *b = army_new(&list);
  Army *c = army_new(&list);  // list: c, b, a
  // Removing b from c, b, a hands back a, the node that followed it, so a caller can go on walking
  // the list.
  EXPECT_EQ(army_remove(&list, b), a);
  EXPECT_EQ(list, c);
  EXPECT_EQ(c->next, a);
  EXPECT_EQ(army_remove(&list, a), nullptr);  // the last node
  EXPECT_EQ(c->next, nullptr);
  // A zero-initialised node that was never listed: removing it finds no match and leaves the head
  // as it was.
  Army stranger{};
  EXPECT_EQ(army_remove(&list, &stranger), nullptr);  // not listed: nothing changes
  EXPECT_EQ(list, c);
  EXPECT_EQ(army_remove(&list, c), nullptr);
  EXPECT_EQ(list, nullptr);
}

TEST(ArmyTest, IsListedNeedsTheSameNodeWithTheSameId) {
  Army *list = nullptr;
  Army *a = army_new(&list);
  int32_t id = a->id;
  // army_is_listed needs both the node's address and its identifier to match: a wrong id, or
  // another node carrying the same id, gives false.
  EXPECT_TRUE(army_is_listed(list, a, id));
  EXPECT_FALSE(army_is_listed(list, a, id + 1));
  Army stranger{};
  stranger.id = id;
  EXPECT_FALSE(army_is_listed(list, &stranger, id));
  army_list_free(&list);
  EXPECT_FALSE(army_is_listed(list, a, id));
}

TEST(ArmyTest, CastleListsGrowAtTheHeadAndRemoveByNode) {
  Castle *list = nullptr;
  Castle *a = castle_new(&list);
  Castle *b = castle_new(&list);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->x, -1);
  EXPECT_EQ(a->y, -1);
  EXPECT_EQ(a->owner, -1);
  EXPECT_EQ(a->levy, 0);
  EXPECT_EQ(list, b);
  EXPECT_EQ(b->next, a);
  Castle stranger{};
  castle_remove(&list, &stranger);
  EXPECT_EQ(list, b);
  castle_remove(&list, b);
  EXPECT_EQ(list, a);
  castle_list_free(&list);
  EXPECT_EQ(list, nullptr);
}

// One cell question: a label, the cell, and the lord asking. Then the expected army_owner_at,
// army_enemy_owner_at and army_enemy_troops_at answers, and whether a standing army is found
// there.
struct CellCase {
  const char *what;
  int x, y, owner;
  int owner_at, enemy_owner, enemy_troops;
  bool stationed_found;
};

// List, from the head: lord 3 marching at (1,1) with 30, lord 2 standing at
// (1,1) with 20, lord 1 marching at (1,1) with 10, lord 1 marching at (2,2)
// with 5, lord 4 standing at (3,3) with 7.
TEST(ArmyTest, CellQuestions) {
  Army *list = nullptr;
  // Added from the tail, so the head order matches the description above. The armies given
  // stationed -1 are the standing ones.
  add_army(&list, 3, 3, 4, 7, -1);
  add_army(&list, 2, 2, 1, 5, 0);
  add_army(&list, 1, 1, 1, 10, 0);
  add_army(&list, 1, 1, 2, 20, -1);
  add_army(&list, 1, 1, 3, 30, 0);
  // At (1,1) asked by lord 1: the head's lord 3 is both the owner and the first enemy, and enemy
  // troops add up to 30 + 20 = 50, leaving lord 1's own 10 out. Asked by lord 3, the first enemy
  // is lord 2, with 20 + 10 = 30.
  const CellCase cases[] = {
      {"three owners, asked for lord 1", 1, 1, 1, 3, 3, 50, true},
      {"three owners, asked for lord 3", 1, 1, 3, 3, 2, 30, true},
      {"only marching armies", 2, 2, 1, 1, -1, 0, false},
      {"only marching armies, another lord asks", 2, 2, 2, 1, 1, 5, false},
      {"a standing army", 3, 3, 1, 4, 4, 7, true},
      {"nobody", 0, 0, 1, -1, -1, 0, false},
      {"same column, other row", 1, 2, 1, -1, -1, 0, false},
  };
  for (const CellCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(army_owner_at(list, c.x, c.y), c.owner_at);
    EXPECT_EQ(army_enemy_owner_at(list, c.x, c.y, c.owner), c.enemy_owner);
    EXPECT_EQ(army_enemy_troops_at(list, c.x, c.y, c.owner), c.enemy_troops);
    EXPECT_EQ(army_find_stationed(list, c.x, c.y) != nullptr, c.stationed_found);
  }
  // Of the three armies at (1,1), only lord 2's has stationed -1, so that is the one found.
  Army *standing = army_find_stationed(list, 1, 1);
  ASSERT_NE(standing, nullptr);
  EXPECT_EQ(standing->owner, 2);
  army_list_free(&list);
  EXPECT_EQ(army_owner_at(list, 1, 1), -1);
  EXPECT_EQ(army_find_stationed(list, 1, 1), nullptr);
  EXPECT_EQ(army_enemy_troops_at(list, 1, 1, 1), 0);
}

TEST(ArmyTest, MarchingListShowsTenEntriesThreeToALine) {
  test_allegro_start();
  Army *list = nullptr;
  // Oldest first, so that the head holds troops 1: entry i shows troops i + 1.
  for (int t = 12; t >= 1; t--) add_army(&list, 4, 4, 2, t, 0);
  add_army(&list, 4, 4, 1, 99, -1);  // standing: not listed
  add_army(&list, 5, 4, 1, 98, 0);   // another cell
  BITMAP *bmp = create_bitmap(320, 240);
  // Colour 99 marks untouched pixels. test_read_text counts only fg pixels as ink, so the
  // background drawn under each entry is checked separately below.
  clear_to_color(bmp, 99);
  draw_marching_armies(list, 4, 4, bmp, 32, 176);
  const int colour = LORD_COLOUR_BASE + 2;
  // Entries sit 80 pixels apart, three to a row, with rows 8 pixels apart: entry 9 is the third of
  // row 3 at (192, 192), and entry 10 starts row 4 at (32, 200).
  EXPECT_EQ(test_read_text(bmp, 32, 176, 3, colour), "^_1");
  EXPECT_EQ(test_read_text(bmp, 112, 176, 3, colour), "^_2");
  EXPECT_EQ(test_read_text(bmp, 192, 176, 3, colour), "^_3");
  EXPECT_EQ(test_read_text(bmp, 32, 184, 3, colour), "^_4");
  EXPECT_EQ(test_read_text(bmp, 192, 192, 3, colour), "^_9");
  EXPECT_EQ(test_read_text(bmp, 32, 200, 4, colour), "^_10");
  // The eleventh and twelfth are not drawn.
  EXPECT_EQ(test_read_text(bmp, 112, 200, 4, colour), "    ");
  // Each entry is drawn on colour 0, covering what lay under it.
  int uncovered = 0;
  // Pixels 32 to 55 cover the first entry's three cells.
  for (int y = 176; y < 184; y++)
    for (int x = 32; x < 56; x++) uncovered += getpixel(bmp, x, y) == 99;
  EXPECT_EQ(uncovered, 0);
  EXPECT_EQ(getpixel(bmp, 100, 176), 99);  // between two entries nothing is drawn
  destroy_bitmap(bmp);
  army_list_free(&list);
}

}  // namespace
