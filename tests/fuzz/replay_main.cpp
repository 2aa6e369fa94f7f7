// Replays files through a fuzz target's entry function, as libFuzzer would
// run them: every argument is a file, or a directory whose files (not those
// starting with '.') are replayed in name order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fs = std::filesystem;

static void add_inputs(const fs::path &path, std::vector<fs::path> *files) {
  if (!fs::is_directory(path)) {
    files->push_back(path);
    return;
  }
  std::vector<fs::path> found;
  for (const fs::directory_entry &entry : fs::directory_iterator(path)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name[0] != '.') found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
}

int main(int argc, char **argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; i++) {
    if (!fs::exists(argv[i])) {
      fprintf(stderr, "no such input: %s\n", argv[i]);
      return 1;
    }
    add_inputs(argv[i], &files);
  }
  // A replay that ran nothing would pass without testing anything.
  if (files.empty()) {
    fprintf(stderr, "nothing to replay\n");
    return 1;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  for (const fs::path &file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fprintf(stderr, "replay %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    // An empty vector's data() may be null; libFuzzer never passes null.
    static const uint8_t none = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
  }
  fprintf(stderr, "replayed %zu inputs\n", files.size());
  return 0;
}
