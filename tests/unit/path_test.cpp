// The path search: its answers on hand-made maps, and the slot order that
// settles ties between cells of equal estimate.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "shell/game_state.h"
#include "test_support.h"
#include "world/path.h"

namespace {

using Cell = std::pair<int, int>;  // column, row

class PathTest : public testing::Test {
 protected:
  void SetUp() override {
    test_watchdog_start();  // a search that never ends fails with this test's name
    current_map = map_create(LEVEL_NO_TERRAIN);
  }
  void TearDown() override {
    map_destroy(current_map);
    current_map = nullptr;
  }
  MapCell *cell(int x, int y) { return &current_map->cells[y][x]; }
  void put_castle(int x, int y, int owner) {
    Castle *c = castle_new(&current_map->castles);
    c->x = x;
    c->y = y;
    c->owner = owner;
    cell(x, y)->terrain = TERRAIN_CASTLE;
    cell(x, y)->castle = c;
  }
  // The first step, as a cell; (-1, -1) for none.
  Cell first_step(int owner, Cell from, Cell to) {
    MapCell *step = path_find_first_step(owner, cell(from.first, from.second),
                                         cell(to.first, to.second));
    if (!step) return {-1, -1};
    return {step->x, step->y};
  }
  // The whole path the last search found, start excluded, goal last.
  std::vector<Cell> found_path(Cell from, Cell to) {
    std::vector<Cell> path;
    for (MapCell *c = cell(to.first, to.second); c && c != cell(from.first, from.second);
         c = c->parent) {
      path.insert(path.begin(), {c->x, c->y});
    }
    return path;
  }
};

constexpr Cell NONE = {-1, -1};

TEST_F(PathTest, AllGrassCases) {
  struct {
    Cell from, to, step;
  } cases[] = {
      {{4, 4}, {4, 4}, NONE},     // start is goal
      {{4, 4}, {5, 4}, {5, 4}},   // the goal next door
      {{4, 4}, {4, 3}, {4, 3}},
      {{0, 0}, {2, 0}, {1, 0}},
      {{9, 9}, {11, 11}, {9, 10}},  // down is opened before right and wins the tie
      {{9, 9}, {7, 7}, {9, 8}},     // up before left
      // The freed slot takes the last entry: here that lets the left cell
      // overtake the one below, where a list kept in opening order would not.
      {{9, 9}, {0, 11}, {8, 9}},
      {{9, 9}, {1, 17}, {8, 9}},
      {{9, 9}, {0, 0}, {9, 8}},
      {{18, 18}, {0, 0}, {18, 17}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.from.first << "," << c.from.second << ") to ("
                                    << c.to.first << "," << c.to.second << ")");
    EXPECT_EQ(first_step(1, c.from, c.to), c.step);
  }
}

TEST_F(PathTest, StartIsGoalTouchesNothing) {
  cell(3, 3)->open = 7;
  cell(3, 3)->closed = 7;
  EXPECT_EQ(path_find_first_step(1, cell(3, 3), cell(3, 3)), nullptr);
  EXPECT_EQ(cell(3, 3)->open, 7);
  EXPECT_EQ(cell(3, 3)->closed, 7);
}

TEST_F(PathTest, OtherOwnersCastleIsGoneAroundOwnIsCrossed) {
  put_castle(1, 0, 2);
  EXPECT_EQ(first_step(1, {0, 0}, {3, 0}), Cell(0, 1));
  EXPECT_EQ(first_step(2, {0, 0}, {3, 0}), Cell(1, 0));
}

// From (9, 9) to (11, 11) on grass the cell below wins the tie; a cheaper
// cell to the right, of equal length, takes the first step instead.
TEST_F(PathTest, ACheaperCellOfEqualLengthWinsTheTie) {
  struct {
    const char *what;
    int terrain, castle_owner, searching_owner;
    Cell step;
  } cases[] = {
      {"own castle, 1 against grass's 5", TERRAIN_CASTLE, 1, 1, {10, 9}},
      {"woods, 2 against grass's 5", TERRAIN_WOODS, -1, 1, {10, 9}},
      {"another lord's castle, 50", TERRAIN_CASTLE, 2, 1, {9, 10}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    if (c.terrain == TERRAIN_CASTLE) put_castle(10, 9, c.castle_owner);
    else cell(10, 9)->terrain = c.terrain;
    EXPECT_EQ(first_step(c.searching_owner, {9, 9}, {11, 11}), c.step);
  }
}

TEST_F(PathTest, NeutralCastleIsDearToo) {
  put_castle(1, 0, 0);
  EXPECT_EQ(first_step(1, {0, 0}, {3, 0}), Cell(0, 1));
}

TEST_F(PathTest, TheSearchStopsAtTheFirstReachOfTheGoal) {
  for (int y = 0; y <= 4; y++) cell(1, y)->terrain = TERRAIN_WOODS;
  // Straight down costs 20, the way through the woods 15.
  EXPECT_EQ(first_step(1, {0, 0}, {0, 4}), Cell(0, 1));
}

TEST_F(PathTest, RocksAreNeverEntered) {
  cell(6, 6)->terrain = TERRAIN_ROCKS;
  EXPECT_EQ(first_step(1, {0, 0}, {6, 6}), NONE);
  EXPECT_EQ(first_step(1, {6, 5}, {6, 6}), NONE);  // even next door
  // Walled in: every reachable cell is expanded, then nothing.
  cell(0, 1)->terrain = TERRAIN_ROCKS;
  cell(1, 0)->terrain = TERRAIN_ROCKS;
  EXPECT_EQ(first_step(1, {0, 0}, {18, 18}), NONE);
  EXPECT_EQ(path_open_count, 0);
}

// The cells keep the last search's parents: a goal walled off since then
// must not be followed back along them.
TEST_F(PathTest, AGoalWalledOffSinceTheLastSearchIsUnreachable) {
  ASSERT_EQ(first_step(1, {0, 0}, {2, 0}), Cell(1, 0));
  cell(2, 0)->terrain = TERRAIN_ROCKS;
  EXPECT_EQ(first_step(1, {0, 0}, {2, 0}), NONE);
}

TEST_F(PathTest, TheGapInARidge) {
  for (int y = 0; y < MAP_SIZE; y++)
    if (y != 15) cell(5, y)->terrain = TERRAIN_ROCKS;
  EXPECT_EQ(first_step(1, {3, 3}, {7, 3}), Cell(4, 3));
  std::vector<Cell> want;
  for (int y = 3; y <= 15; y++) want.push_back({4, y});
  want.push_back({5, 15});
  want.push_back({6, 15});
  for (int y = 15; y >= 3; y--) want.push_back({7, y});
  EXPECT_EQ(found_path({3, 3}, {7, 3}), want);
}

TEST_F(PathTest, AWholeMarchStepByStepReachesTheGoal) {
  for (int y = 0; y < MAP_SIZE; y++)
    if (y != 15) cell(5, y)->terrain = TERRAIN_ROCKS;
  Cell at = {3, 3};
  int steps = 0;
  while (at != Cell(7, 3) && steps < 100) {
    Cell next = first_step(1, at, {7, 3});
    ASSERT_NE(next, NONE);
    EXPECT_EQ(abs(next.first - at.first) + abs(next.second - at.second), 1);
    at = next;
    steps++;
  }
  EXPECT_EQ(steps, 28);  // 12 down, 2 across the gap and 12 up again, 1 each side
}

TEST_F(PathTest, OpenListPopsTheLowestSlotOnTiesAndMovesTheLastIn) {
  path_open_count = 0;
  MapCell *a = cell(0, 0), *b = cell(1, 0), *c = cell(2, 0), *d = cell(3, 0);
  a->f = 30;
  b->f = 20;
  c->f = 20;
  d->f = 40;
  for (MapCell *m : {a, b, c, d}) {
    m->open = 0;
    m->closed = 0;
    path_open_push(m);
  }
  EXPECT_EQ(b->open, -1);
  EXPECT_EQ(path_open_pop_best(), b);
  EXPECT_EQ(b->open, 0);
  EXPECT_EQ(b->closed, -1);
  ASSERT_EQ(path_open_count, 3);
  EXPECT_EQ(path_open_list[1], d);  // the last entry took the freed slot
  EXPECT_EQ(path_open_pop_best(), c);
  EXPECT_EQ(path_open_pop_best(), a);
  EXPECT_EQ(path_open_pop_best(), d);
  EXPECT_EQ(path_open_pop_best(), nullptr);
}

TEST_F(PathTest, TryStepOpensUpdatesAndReportsTheGoal) {
  path_open_count = 0;
  path_goal_x = 5;
  path_goal_y = 0;
  path_owner = 1;
  MapCell *from = cell(3, 0), *next = cell(4, 0);
  from->g = 10;
  next->open = next->closed = 0;
  EXPECT_EQ(path_try_step(from, next), 0);
  EXPECT_EQ(next->g, 15);
  EXPECT_EQ(next->h, 5);
  EXPECT_EQ(next->f, 20);
  EXPECT_EQ(next->parent, from);
  EXPECT_EQ(path_open_count, 1);
  MapCell *cheaper = cell(4, 1);
  cheaper->g = 0;
  EXPECT_EQ(path_try_step(cheaper, next), 0);  // open already: a cheaper way is taken in place
  EXPECT_EQ(next->g, 5);
  EXPECT_EQ(next->f, 10);
  EXPECT_EQ(next->parent, cheaper);
  EXPECT_EQ(path_open_count, 1);
  MapCell *goal = cell(5, 0);
  goal->open = goal->closed = 0;
  goal->terrain = TERRAIN_WOODS;
  EXPECT_EQ(path_try_step(next, goal), -1);
  EXPECT_EQ(goal->g, 7);
  goal->closed = -1;
  EXPECT_EQ(path_try_step(next, goal), 0);  // closed: not even the goal test
}

}  // namespace
