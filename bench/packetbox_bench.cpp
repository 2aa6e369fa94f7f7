// What parsing a hostile message costs: heap bytes held per message byte for
// the worst shapes, and the War Room's game-list loop over large boxes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <vector>

#include "shell/packetbox.h"

using Bytes = std::vector<uint8_t>;

constexpr size_t BENCH_MESSAGE_SIZE = 64 * 1024;

static Bytes bench_header() { return Bytes{'G', 'L', 'S', 'T', 0}; }

// Appends an integer field.
static void bench_put_int(Bytes *b, uint32_t v) {
  b->push_back(1);
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}

// Bare integers up to the size; none of them 0, so the list never ends early.
static Bytes bench_ints(size_t size) {
  Bytes b = bench_header();
  for (uint32_t i = 1; b.size() + 5 <= size; i++) bench_put_int(&b, i);
  return b;
}

// Empty strings (02 00 01 00), the smallest field there is.
static Bytes bench_empty_strings(size_t size) {
  Bytes b = bench_header();
  while (b.size() + 4 <= size) b.insert(b.end(), {2, 0, 1, 0});
  return b;
}

// Strings of declared size 257 whose bytes hold no 0 until the very end: a
// parse that follows the text to its 0 copies the rest of the message each time.
static Bytes bench_overlapping_strings(size_t size) {
  Bytes b = bench_header();
  while (b.size() + 260 <= size) {
    b.insert(b.end(), {2, 1, 1});
    b.insert(b.end(), 257, 'A');
  }
  b.push_back(0);
  return b;
}

// Strings first, then integers, about half the size each.
static Bytes bench_strings_then_ints(size_t size) {
  Bytes b = bench_header();
  while (b.size() + 12 <= size / 2) b.insert(b.end(), {2, 0, 9, 'G', 'A', 'M', 'E', 'N', 'A', 'M', 'E', 0});
  for (uint32_t i = 1; b.size() + 5 <= size; i++) bench_put_int(&b, i);
  return b;
}

static size_t bench_heap_in_use() { return mallinfo2().uordblks; }

// Heap bytes a parsed box holds, per byte of the message.
static void bench_memory(benchmark::State &state, Bytes (*shape)(size_t)) {
  Bytes bytes = shape(BENCH_MESSAGE_SIZE);
  double per_byte = 0;
  for (auto _ : state) {
    size_t before = bench_heap_in_use();
    PacketBox *box = packetbox_parse(bytes.data(), static_cast<int>(bytes.size()));
    size_t held = bench_heap_in_use() - before;
    benchmark::DoNotOptimize(box);
    packetbox_free(box);
    per_byte = static_cast<double>(held) / static_cast<double>(bytes.size());
  }
  state.counters["heap_bytes_per_message_byte"] = per_byte;
  state.counters["message_bytes"] = static_cast<double>(bytes.size());
}

static void BM_ParseMemoryEmptyStrings(benchmark::State &state) { bench_memory(state, bench_empty_strings); }
static void BM_ParseMemoryInts(benchmark::State &state) { bench_memory(state, bench_ints); }
static void BM_ParseMemoryOverlappingStrings(benchmark::State &state) {
  bench_memory(state, bench_overlapping_strings);
}
BENCHMARK(BM_ParseMemoryEmptyStrings)->Iterations(3);
BENCHMARK(BM_ParseMemoryInts)->Iterations(3);
BENCHMARK(BM_ParseMemoryOverlappingStrings)->Iterations(3);

// The War Room's game-list handler without its log: take int, take int,
// take string, until an integer 0 or none is left. Gives the games seen.
static int bench_game_list(PacketBox *box) {
  int games = 0;
  for (int32_t first = packetbox_take_int(box); first != 0; first = packetbox_take_int(box)) {
    packetbox_take_int(box);
    char name[80];
    packetbox_take_string(box, name, sizeof name);
    games++;
  }
  return games;
}

static void bench_take_loop(benchmark::State &state, const Bytes &bytes) {
  int games = 0;
  for (auto _ : state) {
    PacketBox *box = packetbox_parse(bytes.data(), static_cast<int>(bytes.size()));
    games = bench_game_list(box);
    packetbox_free(box);
  }
  state.counters["message_bytes"] = static_cast<double>(bytes.size());
  state.counters["games"] = games;
}

static void BM_GameListBareInts64K(benchmark::State &state) {
  bench_take_loop(state, bench_ints(BENCH_MESSAGE_SIZE));
}
static void BM_GameListStringsThenInts64K(benchmark::State &state) {
  bench_take_loop(state, bench_strings_then_ints(BENCH_MESSAGE_SIZE));
}
// 80,000 bare integers, 400 KB: the size of the freeze that was seen.
static void BM_GameListBareInts80000(benchmark::State &state) {
  bench_take_loop(state, bench_ints(5 + 5 * 80000));
}
BENCHMARK(BM_GameListBareInts64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameListStringsThenInts64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameListBareInts80000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
