// What the largest packet a hostile lobby server, host or joined lord can
// send costs this client: one 64 KiB packet of each lobby tag and each
// in-game tag, in the shapes that make each handler work hardest, handed to
// the handlers as they arrive (the packet made, parsed, handled, freed). The
// lobby's handlers redraw a live lobby dialog; the joined machine holds an
// army list at its limit. Ends with the worst shape of each tag.
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lobby/lobby_protocol.h"
#include "lobby/war_room.h"
#include "net/message_ticker.h"
#include "net/net_poll.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "test_support.h"
#include "world/army.h"
#include "world/map.h"

// The dialog engine starts a double-click timer, which cannot run without a
// system driver.
extern "C" int install_int(void (*)(void), long) { return 0; }
extern "C" void remove_int(void (*)(void)) {}

using Bytes = std::string;

constexpr size_t BENCH_PACKET_SIZE = 65536;
// A lead byte 0xFF and seven continuation bytes: the worst text there is.
static const Bytes HOSTILE = Bytes("\xFF") + Bytes(7, '\x8D');

static Bytes bench_header(const char *tag) { return Bytes(tag, 4) + '\0'; }

static void bench_put_int(Bytes *b, int32_t v) {
  b->push_back(1);
  uint32_t u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<char>(u >> shift));
}

static void bench_put_string(Bytes *b, const Bytes &text) {
  b->push_back(2);
  b->push_back(static_cast<char>((text.size() + 1) >> 8));
  b->push_back(static_cast<char>((text.size() + 1) & 0xFF));
  *b += text;
  b->push_back('\0');
}

// The pattern of integers again and again, as far as the packet goes.
static Bytes bench_ints(const char *tag, const std::vector<int32_t> &pattern, bool count_ids = false) {
  Bytes b = bench_header(tag);
  for (int32_t round = 0; b.size() + 5 * pattern.size() <= BENCH_PACKET_SIZE; round++) {
    for (size_t i = 0; i < pattern.size(); i++) {
      int32_t v = pattern[i];
      // The first integer of each record counts up: a new id every record.
      if (count_ids && i == 0) v += round;
      bench_put_int(&b, v);
    }
  }
  return b;
}

// Broken texts of `length` bytes as far as the packet goes.
static Bytes bench_strings(const char *tag, size_t length) {
  Bytes text;
  while (text.size() + HOSTILE.size() <= length) text += HOSTILE;
  Bytes b = bench_header(tag);
  while (b.size() + text.size() + 4 <= BENCH_PACKET_SIZE) bench_put_string(&b, text);
  return b;
}

// Half the packet one kind of field, then the other: whichever a handler
// takes first stands behind the other kind.
static Bytes bench_halves(const char *tag, bool ints_first) {
  Bytes b = bench_header(tag);
  size_t half = BENCH_PACKET_SIZE / 2;
  Bytes text = "x" + HOSTILE;
  if (ints_first) {
    while (b.size() + 5 <= half) bench_put_int(&b, 1);
    while (b.size() + text.size() + 4 <= BENCH_PACKET_SIZE) bench_put_string(&b, text);
  } else {
    while (b.size() + text.size() + 4 <= half) bench_put_string(&b, text);
    while (b.size() + 5 <= BENCH_PACKET_SIZE) bench_put_int(&b, 1);
  }
  return b;
}

// Game lists of (1, 4, a broken name): a log line each.
static Bytes bench_games() {
  Bytes b = bench_header("GLST");
  while (b.size() + 10 + 4 + 16 <= BENCH_PACKET_SIZE) {
    bench_put_int(&b, 1);
    bench_put_int(&b, 4);
    bench_put_string(&b, "g" + HOSTILE + HOSTILE);
  }
  return b;
}

// Raw lobby messages: short broken names one after another, one long text,
// or nothing but NULs (an empty name at every byte).
static Bytes bench_raw(const char *tag, int shape) {
  Bytes b = bench_header(tag);
  if (shape == 0) {
    while (b.size() + HOSTILE.size() + 1 <= BENCH_PACKET_SIZE) b += HOSTILE + '\0';
  } else if (shape == 1) {
    b += "Eve";
    b += '\0';
    while (b.size() + HOSTILE.size() <= BENCH_PACKET_SIZE) b += HOSTILE;
  }
  b.resize(BENCH_PACKET_SIZE, '\0');
  return b;
}

// ---- state -----------------------------------------------------------------

static DIALOG bench_dialog[LOBBY_DIALOG_SIZE];

static void bench_fill_armies() {
  army_list_free(&current_map->armies);
  for (int id = 1; id <= NET_CLIENT_ARMY_LIMIT; id++) {
    Army *a = army_new(&current_map->armies);
    a->id = id;
    a->owner = 1 + id % 3;
    a->x = id % MAP_SIZE;
    a->y = (id / MAP_SIZE) % MAP_SIZE;
  }
}

static void bench_start() {
  static bool started = false;
  if (started) return;
  started = true;
  test_allegro_start();
  enet_initialize();
  war_room_canvas = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  gui_set_screen(war_room_canvas);
  snprintf(war_room_name, sizeof war_room_name, "Ann");
  war_room_lobby_open(bench_dialog);
  lord_count = 3;
  local_lord = 2;
  current_map = map_create(LEVEL_NO_TERRAIN);
  for (int i = 0; i < 30; i++) {
    Castle *c = castle_new(&current_map->castles);
    c->owner = i % 4;
    c->x = i % MAP_SIZE;
    c->y = i / MAP_SIZE * 5;
    c->troops = 50;
    current_map->cells[c->y][c->x].castle = c;
  }
  bench_fill_armies();
  message_ticker_create();
}

// ---- the handlers ----------------------------------------------------------

static void bench_lobby(benchmark::State &state, Bytes bytes) {
  bench_start();
  for (auto _ : state) {
    war_room_result = WAR_ROOM_RUNNING;
    ENetEvent event{};
    event.type = ENET_EVENT_TYPE_RECEIVE;
    event.packet = enet_packet_create(bytes.data(), bytes.size(), 0);
    war_room_handle_event(&event);
  }
}

static void bench_game(benchmark::State &state, int mode, int channel, Bytes bytes) {
  bench_start();
  bool map_message = bytes.compare(0, 4, "MAP ") == 0;
  bool army_reset = bytes.compare(0, 4, "ARST") == 0;
  for (auto _ : state) {
    Map *kept = current_map;
    if (map_message || army_reset) {
      state.PauseTiming();
      // A map is taken only while there is none; a reset empties a full list.
      if (map_message) current_map = nullptr;
      else bench_fill_armies();
      state.ResumeTiming();
    }
    net_mode = mode;
    lord_count = 3;
    local_lord = 2;
    PacketBox *box = packetbox_parse(reinterpret_cast<const uint8_t *>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    net_dispatch(channel, box);
    packetbox_free(box);
    if (map_message) {
      state.PauseTiming();
      if (current_map) map_destroy(current_map);
      current_map = kept;
      state.ResumeTiming();
    }
  }
}

static void bench_register(const std::string &name, Bytes bytes, int mode, int channel) {
  benchmark::RegisterBenchmark(("game/" + name).c_str(), bench_game, mode, channel, std::move(bytes))
      ->Unit(benchmark::kMillisecond);
}

static void bench_register_all() {
  const char *raw_tags[] = {"AUTH", "AUOK", "LIST", "JOIN", "TALK"};
  const char *raw_shapes[] = {"names", "text", "nuls"};
  for (const char *tag : raw_tags) {
    for (int shape = 0; shape < 3; shape++) {
      benchmark::RegisterBenchmark((std::string("lobby/") + tag + "/" + raw_shapes[shape]).c_str(),
                                   bench_lobby, bench_raw(tag, shape))
          ->Unit(benchmark::kMillisecond);
    }
  }
  const char *box_tags[] = {"QUIT", "NOTE", "GLST", "REDY"};
  for (const char *tag : box_tags) {
    std::string base = std::string("lobby/") + tag + "/";
    benchmark::RegisterBenchmark((base + "ints").c_str(), bench_lobby, bench_ints(tag, {1}))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "strings").c_str(), bench_lobby, bench_strings(tag, 400))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "ints-then-strings").c_str(), bench_lobby, bench_halves(tag, true))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "strings-then-ints").c_str(), bench_lobby, bench_halves(tag, false))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("lobby/GLST/games", bench_lobby, bench_games())->Unit(benchmark::kMillisecond);

  struct GameTag {
    const char *tag;
    int mode;
    int channel;
    std::vector<int32_t> pattern;  // the integers that make the handler work
    bool count_ids;
  } game_tags[] = {
      {"WHO ", NET_MODE_CLIENT, CHANNEL_SERVER, {2, 4}, false},
      {"MAP ", NET_MODE_CLIENT, CHANNEL_GAME, {-1, 1, 2, 3}, false},
      {"MOVE", NET_MODE_CLIENT, CHANNEL_GAME, {1}, false},
      {"PONG", NET_MODE_CLIENT, CHANNEL_GAME, {3}, false},
      {"WTCH", NET_MODE_CLIENT, CHANNEL_GAME, {1}, false},
      {"ADED", NET_MODE_CLIENT, CHANNEL_GAME, {-5}, false},
      {"FITE", NET_MODE_CLIENT, CHANNEL_GAME, {4, 4, 1, 9, 2, 9}, false},
      {"FITO", NET_MODE_CLIENT, CHANNEL_GAME, {0}, false},
      {"ARST", NET_MODE_CLIENT, CHANNEL_GAME, {1}, false},
      // New ids past a full list, and ids of listed armies.
      {"ARMY", NET_MODE_CLIENT, CHANNEL_GAME, {NET_CLIENT_ARMY_LIMIT + 1, 3, 3, 1, 5, 0}, true},
      {"ARMY listed", NET_MODE_CLIENT, CHANNEL_GAME, {1, 3, 3, 1, 5, 0}, true},
      {"SLDR", NET_MODE_CLIENT, CHANNEL_GAME, {1, 3, 0, 20, 2}, false},
      {"TALK", NET_MODE_CLIENT, CHANNEL_GAME, {3}, false},
      {"DONE", NET_MODE_CLIENT, CHANNEL_GAME, {3}, false},
      {"QUIT", NET_MODE_CLIENT, CHANNEL_GAME, {3}, false},
      {"ASGN", NET_MODE_HOST, 2, {2, 0, 9, 9, 0}, false},
      {"QUIT host", NET_MODE_HOST, 2, {1}, false},
      {"DONE host", NET_MODE_HOST, 2, {1}, false},
      {"TALK host", NET_MODE_HOST, 2, {1}, false},
  };
  for (const GameTag &g : game_tags) {
    char tag[5];
    memcpy(tag, g.tag, 4);
    tag[4] = '\0';
    std::string base = std::string(g.tag) + "/";
    bench_register(base + "ints", bench_ints(tag, g.pattern, g.count_ids), g.mode, g.channel);
    if (strcmp(g.tag, "ARMY listed") == 0) continue;
    bench_register(base + "strings", bench_strings(tag, 400), g.mode, g.channel);
    bench_register(base + "ints-then-strings", bench_halves(tag, true), g.mode, g.channel);
    bench_register(base + "strings-then-ints", bench_halves(tag, false), g.mode, g.channel);
  }
}

// The console table, and the worst shape of every tag once all have run.
class WorstShapeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      std::string name = run.benchmark_name();
      std::string tag = name.substr(0, name.rfind('/'));
      double ms = run.GetAdjustedRealTime();
      if (ms > worst[tag].first) worst[tag] = {ms, name};
    }
  }
  void Summarise() {
    printf("\nworst shape of each tag (ms per 64 KiB packet):\n");
    std::pair<double, std::string> overall{0, ""};
    for (const auto &entry : worst) {
      printf("  %-22s %8.3f  %s\n", entry.first.c_str(), entry.second.first, entry.second.second.c_str());
      if (entry.second.first > overall.first) overall = entry.second;
    }
    printf("worst of all: %s, %.3f ms\n", overall.second.c_str(), overall.first);
  }

 private:
  std::map<std::string, std::pair<double, std::string>> worst;
};

int main(int argc, char **argv) {
  // The test support's time limit is for tests; a benchmark runs as long as
  // it is asked to.
  setenv("KESTMOOR_TEST_TIME_LIMIT", "86400", 1);
  alarm(0);
  bench_register_all();
  benchmark::Initialize(&argc, argv);
  WorstShapeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summarise();
  return 0;
}
