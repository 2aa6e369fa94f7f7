// kestmoor-assets <outdir>: draws and synthesises every data file of the game.
#include "assets.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int PATH_SIZE = 1024;

// Gives 0 when the file was written; reports the failure otherwise.
int asset_report(const char *path, int result)
{
  if (result != 0)
    std::fprintf(stderr, "kestmoor-assets: cannot write %s\n", path);
  return result == 0 ? 0 : 1;
}

// Gives nothing; puts dir/name into path, cut to the buffer's size.
void asset_path(char *path, const char *dir, const char *name)
{
  std::snprintf(path, PATH_SIZE, "%s/%s", dir, name);
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestmoor-assets <outdir>\n");
    return 2;
  }
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
    std::fprintf(stderr, "kestmoor-assets: cannot start Allegro\n");
    return 1;
  }
  set_color_depth(8);

  const char *dir = argv[1];
  char path[PATH_SIZE];
  int failures = 0;

  asset_path(path, dir, "c64font.pcx");
  failures += asset_report(path, font_write(path));
  asset_path(path, dir, "title.pcx");
  failures += asset_report(path, title_write(path));
  const char *const attack_names[3] = {"attack1.pcx", "attack2.pcx", "attack3.pcx"};
  for (int i = 0; i < 3; i++) {
    asset_path(path, dir, attack_names[i]);
    failures += asset_report(path, attack_write(path, i));
  }
  asset_path(path, dir, "bop.wav");
  failures += asset_report(path, sound_write_bop(path));
  asset_path(path, dir, "move.wav");
  failures += asset_report(path, sound_write_move(path));
  asset_path(path, dir, "ahahaa.wav");
  failures += asset_report(path, sound_write_ahahaa(path));
  asset_path(path, dir, "poof.wav");
  failures += asset_report(path, sound_write_poof(path));
  return failures == 0 ? 0 : 1;
}
