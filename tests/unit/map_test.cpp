// The map generator, castle placement, drawing and the cell questions.
// rand is scripted where a test needs exact draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "scripted_rand.h"
#include "shell/game_state.h"
#include "test_support.h"
#include "test_world.h"
#include "world/map.h"

namespace {

// script_vector and script do the same thing. Each scripted test calls script_end after checking
// that its script was used up.
void script_vector(const std::vector<int> &values) { scripted_rand::script(values); }
void script(const std::vector<int> &values) { scripted_rand::script(values); }
void script_end() { scripted_rand::stop(); }

// The generator once more, written straight from the rules, reading its
// draws from a recorded sequence.
struct RefCastle {
  // Mirrors the five Castle fields the generator fills, so a reference castle can be compared
  // field by field with the real list.
  int x, y, owner, levy, troops;
};

// Holds the replayed map. terrain is indexed [row][column] like Map::cells, castles keep creation
// order, used counts the draws consumed, and the retry counters record how often each redraw loop
// ran.
struct RefMap {
  int terrain[MAP_SIZE][MAP_SIZE];
  std::vector<RefCastle> castles;  // in the order they were made
  size_t used = 0;
  int ridge_retries = 0;
  int castle_retries = 0;
};

// Serves recorded draws in order. take(m) reduces the next value modulo m, so take(4) yields 0 to
// 3, and at() throws if more values are asked for than were recorded.
struct Draws {
  const std::vector<int> &values;
  size_t next = 0;
  int take(int m) { return values.at(next++) % m; }
};

// Replays the generator step by step. Level 2 and above lays a ridge, clears rows and scatters
// woods; then k castles are placed for n lords. Every step takes its draws in the order the real
// code must.
RefMap reference_map(const std::vector<int> &recorded, int level, int n, int k) {
  RefMap ref;
  Draws d{recorded};
  for (int r = 0; r < MAP_SIZE; r++)
    for (int c = 0; c < MAP_SIZE; c++) ref.terrain[r][c] = TERRAIN_GRASS;
  if (level >= 2) {
    // The start column is 8 to 11. Each row then moves the ridge by take(3) - 1, that is -1, 0 or
    // +1, redrawing until the column lies in 5 to 13, so cc + 1 is at most 14 and stays on the
    // map.
    int c = 11 - d.take(4);
    for (int row = 0; row < MAP_SIZE; row++) {
      int cc = c + d.take(3) - 1;
      while (cc < 5 || cc > 13) {
        ref.ridge_retries++;
        cc = c + d.take(3) - 1;
      }
      ref.terrain[row][cc] = TERRAIN_ROCKS;
      // A draw below 90 out of 100 makes the row two cells wide.
      if (d.take(100) < 90) ref.terrain[row][cc + 1] = TERRAIN_ROCKS;
      c = cc;
    }
    // Three full rows become grass again. The same row can be drawn more than once, so one to
    // three rows end up without rocks.
    for (int i = 0; i < 3; i++) {
      int row = d.take(19);
      for (int col = 0; col < MAP_SIZE; col++) ref.terrain[row][col] = TERRAIN_GRASS;
    }
    // Level 3 takes 25 to 49 woods and other levels 50 to 99; a draw is taken in either branch.
    int woods = level == 3 ? 25 + d.take(25) : 50 + d.take(50);
    for (int i = 0; i < woods; i++) {
      int row = d.take(19);
      int col = d.take(19);
      // Only grass turns to woods, so rocks survive and a repeated spot changes nothing. Level 3
      // also grows the four neighbours, skipping any that fall off the map.
      auto grow = [&](int r, int cl) {
        if (r < 0 || r > 18 || cl < 0 || cl > 18) return;
        if (ref.terrain[r][cl] == TERRAIN_GRASS) ref.terrain[r][cl] = TERRAIN_WOODS;
      };
      grow(row, col);
      if (level == 3) {
        grow(row + 1, col);
        grow(row, col + 1);
        grow(row - 1, col);
        grow(row, col - 1);
      }
    }
  }
  // o counts down from n. The first castles go to lords n, n-1 and so on down to 1, with
  // coordinates drawn from 0 to 6; once o reaches 0, the rest are neutral with coordinates 0 to
  // 18. When k is below n, only the highest lords get a castle.
  int o = n;
  for (int i = 0; i < k; i++) {
    int r = o != 0 ? 7 : 19;
    int col, row;
    for (;;) {
      // Column is drawn before row. Lords 2 and 4 shift right by 12 and lords 2 and 3 shift down
      // by 12, so lord 1 sits in the top-left 7x7 corner, lord 2 bottom-right, lord 3 bottom-left
      // and lord 4 top-right.
      col = d.take(r);
      row = d.take(r);
      if (o == 2 || o == 4) col += 12;
      if (o == 2 || o == 3) row += 12;
      int t = ref.terrain[row][col];
      // Rocks, or a cell already holding a castle, send the loop round for a fresh column and row
      // pair.
      if (t == TERRAIN_GRASS || t == TERRAIN_WOODS) break;
      ref.castle_retries++;
    }
    ref.terrain[row][col] = TERRAIN_CASTLE;
    RefCastle castle{col, row, o, 0, 0};
    if (o != 0) {
      // Lord levy is 9 to 11 and troops are 6 * levy + 20; for example, levy 11 gives 86.
      castle.levy = 9 + d.take(3);
      castle.troops = 6 * castle.levy + 20;
      o--;
    } else {
      // Neutral levy is 1 to 10 and troops are 2 * levy + 10; for example, levy 10 gives 30.
      castle.levy = d.take(10) + 1;
      castle.troops = 2 * castle.levy + 10;
    }
    ref.castles.push_back(castle);
  }
  ref.used = d.next;
  return ref;
}

// Seeds rand and records count values, so reference_map can replay exactly the sequence map_create
// sees after the same srand call.
std::vector<int> record_draws(unsigned seed, int count) {
  srand(seed);
  std::vector<int> values(count);
  for (int &v : values) v = rand();
  return values;
}

int count_terrain(const Map *map, int terrain) {
  int n = 0;
  for (int r = 0; r < MAP_SIZE; r++)
    for (int c = 0; c < MAP_SIZE; c++) n += map->cells[r][c].terrain == terrain;
  return n;
}

TEST(MapTest, GeneratorDrawsExactlyAsTheRulesSayOverManySeeds) {
  int ridge_retries = 0;
  int castle_retries = 0;
  int cases = 0;
  for (unsigned seed = 1; seed <= 600; seed++) {
    // Levels alternate between 2 and 3, and lords run from 1 to 4. Every seventh seed places only
    // 0 to 2 castles, so fewer castles than lords is covered; the other seeds place 10 to 35.
    int level = 2 + static_cast<int>(seed % 2);
    int n = 1 + static_cast<int>(seed % 4);
    int k = seed % 7 == 0 ? static_cast<int>(seed % 3) : 10 + static_cast<int>(seed % 26);
    std::vector<int> recorded = record_draws(seed, 4000);
    RefMap ref = reference_map(recorded, level, n, k);
    srand(seed);
    Map *map = map_create(level);
    ASSERT_NE(map, nullptr);
    map_place_castles(map, n, k);
    // The next draw tells how many the generator took.
    ASSERT_EQ(rand(), recorded[ref.used]) << "seed " << seed;
    for (int r = 0; r < MAP_SIZE; r++) {
      for (int c = 0; c < MAP_SIZE; c++) {
        ASSERT_EQ(map->cells[r][c].terrain, ref.terrain[r][c])
            << "seed " << seed << " row " << r << " column " << c;
      }
    }
    // The list runs from the last castle made to the first.
    size_t i = ref.castles.size();
    for (Castle *castle = map->castles; castle; castle = castle->next) {
      ASSERT_GT(i, 0u);
      const RefCastle &want = ref.castles[--i];
      EXPECT_EQ(castle->x, want.x);
      EXPECT_EQ(castle->y, want.y);
      EXPECT_EQ(castle->owner, want.owner);
      EXPECT_EQ(castle->levy, want.levy);
      EXPECT_EQ(castle->troops, want.troops);
      // Each castle's own cell must point back to it.
      EXPECT_EQ(map->cells[castle->y][castle->x].castle, castle);
    }
    // Reaching zero here means every reference castle was matched by one in the list.
    EXPECT_EQ(i, 0u);
    ridge_retries += ref.ridge_retries;
    castle_retries += ref.castle_retries;
    cases++;
    map_destroy(map);
  }
  // The seeds reach both retry loops, so the comparison covers them.
  EXPECT_GT(ridge_retries, 0);
  EXPECT_GT(castle_retries, 0);
  EXPECT_EQ(cases, 600);
}

TEST(MapTest, LevelsZeroAndOneMakeNoDraw) {
  // An empty script, with beyond still 0 afterwards, shows that neither level asked rand for a
  // value.
  script(std::vector<int>{});
  Map *empty = map_create(LEVEL_UNFILLED);
  Map *flat = map_create(LEVEL_NO_TERRAIN);
  EXPECT_EQ(scripted_rand::beyond, 0);
  script_end();
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(count_terrain(flat, TERRAIN_GRASS), MAP_SIZE * MAP_SIZE);
  for (int r = 0; r < MAP_SIZE; r++) {
    for (int c = 0; c < MAP_SIZE; c++) {
      EXPECT_EQ(flat->cells[r][c].x, c);
      EXPECT_EQ(flat->cells[r][c].y, r);
      EXPECT_EQ(flat->cells[r][c].castle, nullptr);
    }
  }
  EXPECT_EQ(flat->castles, nullptr);
  EXPECT_EQ(flat->armies, nullptr);
  // The colour table is filled on every level; the unfilled map's grass colour is checked as well.
  EXPECT_EQ(flat->terrain_colour[TERRAIN_GRASS], 1);
  EXPECT_EQ(flat->terrain_colour[TERRAIN_WOODS], 3);
  EXPECT_EQ(flat->terrain_colour[TERRAIN_ROCKS], 2);
  EXPECT_EQ(empty->terrain_colour[TERRAIN_GRASS], 1);
  map_destroy(empty);
  map_destroy(flat);
  // map_destroy accepts a null map.
  map_destroy(nullptr);
}

// Builds the terrain a test expects: grass with the listed rocks and woods.
void expect_terrain(const Map *map, const std::vector<std::pair<int, int>> &rocks,
                    const std::vector<std::pair<int, int>> &woods) {
  // Pairs are (column, row). Woods are written after rocks, so a cell listed in both expects
  // woods.
  int want[MAP_SIZE][MAP_SIZE];
  for (auto &row : want)
    for (int &t : row) t = TERRAIN_GRASS;
  for (auto [col, row] : rocks) want[row][col] = TERRAIN_ROCKS;
  for (auto [col, row] : woods) want[row][col] = TERRAIN_WOODS;
  for (int r = 0; r < MAP_SIZE; r++)
    for (int c = 0; c < MAP_SIZE; c++)
      EXPECT_EQ(map->cells[r][c].terrain, want[r][c]) << "column " << c << " row " << r;
}


// A hand-made sequence: the ridge walks left into column 5 and is refused
// column 4 twice, walks right into column 13 and is refused 14; 90 is the
// first value that keeps a row one cell wide.
TEST(MapTest, ScriptedForestMapFollowsEveryDraw) {
  std::vector<int> seq = {3,           // ridge column 11 - 3 = 8
                          0, 95,       // row 0: column 7, one wide
                          0, 0,        // row 1: column 6, two wide
                          0, 90,       // row 2: column 5, one wide
                          0, 0, 1, 89};  // row 3: 4 refused twice, then 5, two wide
  for (int row = 4; row <= 11; row++) seq.insert(seq.end(), {2, 99});  // one right each row
  seq.insert(seq.end(), {2, 1, 0});                                     // row 12: 14 refused, 13, wide
  for (int row = 13; row <= 18; row++) seq.insert(seq.end(), {1, 99});
  seq.insert(seq.end(), {0, 38, 18});  // passes: row 0, row 0 again, row 18
  seq.push_back(24);                   // 25 + 24 = 49 woods
  seq.insert(seq.end(), {18, 0});      // the corner: no neighbour below or to the left
  seq.insert(seq.end(), {3, 5});       // on the ridge: its grass neighbours still turn
  for (int i = 2; i < 49; i++) seq.insert(seq.end(), {0, 0});
  script_vector(seq);
  Map *map = map_create(LEVEL_HILLS_AND_FORESTS);
  // An empty script and no draw beyond it mean map_create took every listed value and no more.
  EXPECT_TRUE(scripted_rand::values.empty());
  EXPECT_EQ(scripted_rand::beyond, 0);
  script_end();
  ASSERT_NE(map, nullptr);
  // Rows 0 and 18 were cleared by the passes, so the ridge's cells in those rows are absent from
  // the list.
  std::vector<std::pair<int, int>> rocks = {{6, 1}, {7, 1}, {5, 2}, {5, 3}, {6, 3}, {13, 12}, {14, 12}};
  for (int row = 4; row <= 11; row++) rocks.push_back({row + 2, row});
  for (int row = 13; row <= 17; row++) rocks.push_back({13, row});
  // The first wood at row 18, column 0 grows only up and right. The second lands on rock at column
  // 5, row 3 and turns just its grass neighbours (5,4) and (4,3). The remaining 47 at (0,0) turn
  // (0,0), (0,1) and (1,0), and repeats change nothing.
  expect_terrain(map, rocks, {{0, 18}, {1, 18}, {0, 17}, {5, 4}, {4, 3}, {0, 0}, {0, 1}, {1, 0}});
  map_destroy(map);
}

TEST(MapTest, ScriptedHillsMapGrowsNoNeighbours) {
  std::vector<int> seq = {3};
  for (int row = 0; row < MAP_SIZE; row++) seq.insert(seq.end(), {1, 99});  // column 8
  seq.insert(seq.end(), {5, 6, 7});  // passes
  seq.push_back(0);                  // 50 woods
  seq.insert(seq.end(), {3, 8});     // on rocks: nothing
  for (int i = 1; i < 50; i++) seq.insert(seq.end(), {0, 0});
  script_vector(seq);
  Map *map = map_create(LEVEL_HILLS_SOME_TREES);
  EXPECT_TRUE(scripted_rand::values.empty());
  EXPECT_EQ(scripted_rand::beyond, 0);
  script_end();
  ASSERT_NE(map, nullptr);
  std::vector<std::pair<int, int>> rocks;
  for (int row = 0; row < MAP_SIZE; row++)
    if (row < 5 || row > 7) rocks.push_back({8, row});
  // Rows 5 to 7 hold no rock after the passes. Level 2 grows no neighbours, so the 49 spots at
  // (0,0) leave a single woods cell, and the spot on rock leaves nothing.
  expect_terrain(map, rocks, {{0, 0}});
  map_destroy(map);
}

TEST(MapTest, ScriptedCastlesChooseAgainOffRocksAndCastles) {
  Map *map = map_create(LEVEL_NO_TERRAIN);
  map->cells[0][0].terrain = TERRAIN_ROCKS;
  map->cells[13][12].terrain = TERRAIN_WOODS;
  // With two lords and three castles, lord 2 is placed first (column 1 and row 0, each plus 12),
  // then lord 1, then one neutral. The neutral's draws 13, 12 and 3, 3 hit existing castles, and
  // 24 reduces to 5.
  script({1, 0,          // lord 2: (13, 12), a woods cell
          2,             // levy 11
          0, 0, 3, 3,    // lord 1: (0, 0) is rocks, then (3, 3)
          0,             // levy 9
          13, 12, 3, 3,  // neutral: both cells hold castles
          24, 5,         // (5, 5)
          9});           // levy 10
  map_place_castles(map, 2, 3);
  EXPECT_TRUE(scripted_rand::values.empty());
  EXPECT_EQ(scripted_rand::beyond, 0);
  script_end();
  struct Want {
    int x, y, owner, levy, troops;
  } want[] = {{5, 5, 0, 10, 30}, {3, 3, 1, 9, 74}, {13, 12, 2, 11, 86}};
  Castle *c = map->castles;
  for (const Want &w : want) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->x, w.x);
    EXPECT_EQ(c->y, w.y);
    EXPECT_EQ(c->owner, w.owner);
    EXPECT_EQ(c->levy, w.levy);
    EXPECT_EQ(c->troops, w.troops);
    EXPECT_EQ(map->cells[w.y][w.x].terrain, TERRAIN_CASTLE);
    EXPECT_EQ(map->cells[w.y][w.x].castle, c);
    c = c->next;
  }
  EXPECT_EQ(c, nullptr);
  map_destroy(map);
}

TEST(MapTest, FewerCastlesThanLordsGoToTheHighestLords) {
  Map *map = map_create(LEVEL_NO_TERRAIN);
  script({0, 0, 1, 6, 6, 2});  // lord 4 at (12, 0), lord 3 at (6, 18)
  map_place_castles(map, 4, 2);
  EXPECT_TRUE(scripted_rand::values.empty());
  script_end();
  ASSERT_NE(map->castles, nullptr);
  // Lord 4 is made first and takes column 0 + 12, levy 9 + 1 = 10 and troops 80. Lord 3 takes row
  // 6 + 12 = 18 and levy 11, and lords 1 and 2 get nothing, so lord 3 heads the list.
  EXPECT_EQ(map->castles->owner, 3);
  EXPECT_EQ(map->castles->x, 6);
  EXPECT_EQ(map->castles->y, 18);
  EXPECT_EQ(map->castles->levy, 11);
  ASSERT_NE(map->castles->next, nullptr);
  EXPECT_EQ(map->castles->next->owner, 4);
  EXPECT_EQ(map->castles->next->x, 12);
  EXPECT_EQ(map->castles->next->y, 0);
  EXPECT_EQ(map->castles->next->troops, 80);
  EXPECT_EQ(map->castles->next->next, nullptr);
  map_destroy(map);
}

// The invariants of generated maps over many seeds of the real generator.
TEST(MapTest, GeneratedMapsKeepTheirShape) {
  for (unsigned seed = 1000; seed < 1400; seed++) {
    SCOPED_TRACE(seed);
    srand(seed);
    int level = 1 + static_cast<int>(seed % 3);
    Map *map = map_create(level);
    ASSERT_NE(map, nullptr);
    int woods = count_terrain(map, TERRAIN_WOODS);
    if (level == 1) {
      EXPECT_EQ(count_terrain(map, TERRAIN_GRASS), MAP_SIZE * MAP_SIZE);
    } else {
      EXPECT_GT(woods, 0);
      // Level 2 makes at most 99 woods cells with no growth, and level 3 at most 49 spots of five
      // cells each.
      EXPECT_LE(woods, level == 2 ? 99 : 49 * 5);
      int rockless_rows = 0;
      int previous_first = -1;
      // Each rock row must hold at most two adjacent rocks starting in columns 5 to 13, and its
      // first rock moves at most one column from the row above. A cleared row resets the
      // comparison because the ridge kept walking beneath it.
      for (int r = 0; r < MAP_SIZE; r++) {
        int first = -1, count = 0;
        for (int c = 0; c < MAP_SIZE; c++) {
          if (map->cells[r][c].terrain != TERRAIN_ROCKS) continue;
          if (first < 0) first = c;
          count++;
        }
        if (count == 0) {
          rockless_rows++;
          previous_first = -1;
          continue;
        }
        EXPECT_LE(count, 2);
        EXPECT_GE(first, 5);
        EXPECT_LE(first, 13);
        if (count == 2) {
          EXPECT_EQ(map->cells[r][first + 1].terrain, TERRAIN_ROCKS);
        }
        if (previous_first >= 0) {
          EXPECT_LE(abs(first - previous_first), 1);
        }
        previous_first = first;
      }
      // Three clearing passes leave one to three rockless rows.
      EXPECT_GE(rockless_rows, 1);
      EXPECT_LE(rockless_rows, 3);
    }
    int lords = 1 + static_cast<int>(seed % 4);
    int k = 10 + static_cast<int>(seed % 26);
    map_place_castles(map, lords, k);
    // Placement retries on castle cells, so all k castles take distinct cells.
    EXPECT_EQ(count_terrain(map, TERRAIN_CASTLE), k);
    std::vector<Castle *> order;
    for (Castle *c = map->castles; c; c = c->next) order.push_back(c);
    ASSERT_EQ(static_cast<int>(order.size()), k);
    for (int i = 0; i < k; i++) {
      Castle *c = order[i];
      EXPECT_EQ(map->cells[c->y][c->x].castle, c);
      int home = i - (k - lords);  // the home castles end the list: lord 1 first
      // Indices below k - lords are the neutral castles, which were made last.
      if (home < 0) {
        EXPECT_EQ(c->owner, 0);
        EXPECT_GE(c->levy, 1);
        EXPECT_LE(c->levy, 10);
        EXPECT_EQ(c->troops, 2 * c->levy + 10);
        continue;
      }
      int lord = home + 1;
      EXPECT_EQ(c->owner, lord);
      EXPECT_GE(c->levy, 9);
      EXPECT_LE(c->levy, 11);
      EXPECT_EQ(c->troops, 6 * c->levy + 20);
      // The quadrant offsets follow the generator: lords 2 and 4 start at column 12, lords 2 and 3
      // at row 12, and each home lies within a 7-cell span.
      int left = (lord == 2 || lord == 4) ? 12 : 0;
      int top = (lord == 2 || lord == 3) ? 12 : 0;
      EXPECT_GE(c->x, left);
      EXPECT_LE(c->x, left + 6);
      EXPECT_GE(c->y, top);
      EXPECT_LE(c->y, top + 6);
    }
    map_destroy(map);
  }
}

// The wrappers fix the trailing arguments of the test_world helpers to the values every test here
// uses.
static Castle *put_castle(Map *map, int x, int y, int owner, int troops) {
  return test_put_castle(map, x, y, owner, troops, 0);
}

static Army *put_army(Map *map, int x, int y, int owner, int troops, int stationed) {
  return test_put_army(map, x, y, owner, troops, stationed, -1, -1);
}

TEST(MapTest, EnemyOwnerAndStrengthOfACell) {
  Map *map = map_create(LEVEL_NO_TERRAIN);
  put_castle(map, 2, 2, 1, 40);
  put_army(map, 2, 2, 2, 12, -1);
  put_castle(map, 5, 5, 0, 15);
  put_army(map, 5, 5, 2, 20, 0);
  put_army(map, 5, 5, 1, 30, 0);
  put_army(map, 7, 7, 1, 9, 0);
  // At (2,2), lord 1 sees the lord 2 army of 12, while lord 2 sees the castle's owner with 40, its
  // own 12 not counted. At the neutral castle, the strength adds the castle's 15 to the other
  // lord's army: 15 + 20 = 35 for lord 1 and 15 + 30 = 45 for lord 2. No enemy reads as -1 with
  // strength 0, also off the map.
  struct {
    int x, y, owner, enemy, strength;
  } cases[] = {
      {2, 2, 1, 2, 12},   // own castle with a lord 2 army in it
      {2, 2, 2, 1, 40},   // the castle answers first
      {5, 5, 1, 0, 35},   // neutral castle with lord 2 and lord 1 armies
      {5, 5, 2, 0, 45},
      {7, 7, 1, -1, 0},   // only own troops
      {8, 8, 1, -1, 0},   // empty grass
      {20, 20, 1, -1, 0}, // off the map
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " for " << c.owner);
    EXPECT_EQ(map_enemy_owner_at(map, c.x, c.y, c.owner), c.enemy);
    EXPECT_EQ(map_enemy_strength_at(map, c.x, c.y, c.owner), c.strength);
  }
  map_destroy(map);
}

TEST(MapTest, DrawShowsTerrainCastlesAndOnlyArmiesOnGrass) {
  test_allegro_start();
  Map *map = map_create(LEVEL_NO_TERRAIN);
  map->cells[0][1].terrain = TERRAIN_WOODS;
  map->cells[0][2].terrain = TERRAIN_ROCKS;
  put_castle(map, 3, 0, 2, 10);
  put_army(map, 4, 0, 3, 5, 0);   // older: drawn last, so its colour shows
  put_army(map, 4, 0, 1, 5, 0);
  put_army(map, 1, 0, 1, 5, 0);   // woods: hidden
  put_army(map, 3, 0, 1, 5, 0);   // on the castle: hidden
  put_army(map, 20, 20, 1, 5, 0); // hidden from a joined machine: skipped
  BITMAP *bmp = create_bitmap(320, 200);
  clear_to_color(bmp, 0);
  // The map is drawn from (8,8) with each cell made of two 8-pixel glyphs, so column c starts at x
  // = 8 + 16 * c: cell 1 at 24 and the castle in cell 3 at 56 and 64. Lord colours are owner + 4,
  // giving 6 for the lord 2 castle and 7 for the lord 3 army.
  map_draw(map, bmp, 8, 8);
  EXPECT_TRUE(test_cell_is_glyph(bmp, 8, 8, TERRAIN_GRASS, 1, 0));
  // A grass cell repeats its glyph in both halves.
  EXPECT_TRUE(test_cell_is_glyph(bmp, 16, 8, TERRAIN_GRASS, 1, 0));
  EXPECT_TRUE(test_cell_is_glyph(bmp, 24, 8, TERRAIN_WOODS, 3, 0));
  EXPECT_TRUE(test_cell_is_glyph(bmp, 40, 8, TERRAIN_ROCKS, 2, 0));
  EXPECT_TRUE(test_cell_is_glyph(bmp, 56, 8, GLYPH_CASTLE_LEFT, 6, 0));
  EXPECT_TRUE(test_cell_is_glyph(bmp, 64, 8, GLYPH_CASTLE_RIGHT, 6, 0));
  EXPECT_EQ(test_read_text(bmp, 72, 8, 2, 7), "^_");
  // The bottom-right cell, column and row 18, is still plain grass.
  EXPECT_TRUE(test_cell_is_glyph(bmp, 8 + 16 * 18, 8 + 8 * 18, TERRAIN_GRASS, 1, 0));
  destroy_bitmap(bmp);
  map_destroy(map);
}

// Glyphs are drawn without a background: a castle cell shows the castle
// tile alone over whatever lay under it, never its terrain code's glyph.
TEST(MapTest, CastleCellShowsOnlyTheCastleTile) {
  test_allegro_start();
  Map *map = map_create(LEVEL_NO_TERRAIN);
  put_castle(map, 3, 0, 2, 10);
  BITMAP *bmp = create_bitmap(320, 200);
  // Background colour 99 stays around each glyph's pixels, including the grass cell beside the
  // castle.
  clear_to_color(bmp, 99);
  map_draw(map, bmp, 8, 8);
  EXPECT_TRUE(test_cell_is_glyph(bmp, 56, 8, GLYPH_CASTLE_LEFT, 6, 99));
  EXPECT_TRUE(test_cell_is_glyph(bmp, 64, 8, GLYPH_CASTLE_RIGHT, 6, 99));
  EXPECT_TRUE(test_cell_is_glyph(bmp, 72, 8, TERRAIN_GRASS, 1, 99));
  destroy_bitmap(bmp);
  map_destroy(map);
}

}  // namespace
