// Kestmoor: start-up, the title loop and shut-down.
#include <allegro.h>
#include <enet/enet.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "shell/game_loop.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"

static void enet_shutdown() { enet_deinitialize(); }

// The requests to stop that come from outside: Ctrl+C, Ctrl+\ and kill's
// default. Allegro takes them over with a handler that shuts the library
// down inside the signal, and that handler now and then crashes there.
static const int MAIN_STOP_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM};
constexpr int MAIN_STOP_SIGNAL_COUNT = sizeof MAIN_STOP_SIGNALS / sizeof MAIN_STOP_SIGNALS[0];
// What each was when the program started: the default, or ignored (a job
// that a script starts with `&` ignores SIGINT and SIGQUIT).
static struct sigaction main_stop_inherited[MAIN_STOP_SIGNAL_COUNT];

// Notes what each stop signal is before Allegro starts.
static void main_note_stop_signals() {
  for (int i = 0; i < MAIN_STOP_SIGNAL_COUNT; i++)
    sigaction(MAIN_STOP_SIGNALS[i], nullptr, &main_stop_inherited[i]);
}

// Puts back what the program started with. The default ends the process by
// the signal at once, in the kernel: nothing runs inside the signal, and the
// chosen screen mode is on disk from the moment it was chosen.
static void main_restore_stop_signals() {
  for (int i = 0; i < MAIN_STOP_SIGNAL_COUNT; i++)
    sigaction(MAIN_STOP_SIGNALS[i], &main_stop_inherited[i], nullptr);
}

// Starts Allegro on an X display; false, with a line on standard error that
// names the display tried, when there is none. Without a display Allegro
// fails to start, and the keyboard would then take the game down.
static bool main_start_allegro() {
  const char *display = getenv("DISPLAY");
  if (!display || !*display) {
    // Not even tried: Allegro would look for a console to take over.
    fprintf(stderr, "kestmoor: needs a display, and DISPLAY is not set\n");
    return false;
  }
  main_note_stop_signals();
  int started = allegro_init();
  // Only the start installs Allegro's handlers; the later install_ calls
  // and the mode changes leave them as they are.
  main_restore_stop_signals();
  if (started == 0 && system_driver && system_driver->id == SYSTEM_XWINDOWS) return true;
  fprintf(stderr, "kestmoor: needs a display, and cannot open DISPLAY=%s%s%s\n", display,
          allegro_error[0] ? ": " : "", allegro_error);
  return false;
}

// Sets a screen mode from the settings, or from the player's choice in the
// mode-selection dialog; false when the player cancels.
static bool main_set_screen_mode(int *card, int *width, int *height) {
  for (;;) {
    // A size that is not positive, or a "mode" without a screen (the text
    // mode), would take the game down: such settings go to the dialog.
    if (*width > 0 && *height > 0 && set_gfx_mode(*card, *width, *height, 0, 0) == 0 && screen)
      return true;
    set_gfx_mode(GFX_SAFE, 320, 240, 0, 0);
    if (gfx_mode_select(card, width, height) == 0) return false;
  }
}

int main() {
  if (enet_initialize() != 0) return 1;
  atexit(enet_shutdown);
  set_config_file("config.ini");

  if (!main_start_allegro()) return 1;
  install_keyboard();
  install_timer();
  install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr);

  sound_bop = load_wav("data/bop.wav");
  sound_move = load_wav("data/move.wav");
  sound_ahahaa = load_wav("data/ahahaa.wav");
  sound_poof = load_wav("data/poof.wav");

  install_int_ex(tick_callback, BPS_TO_TIMER(TICKS_PER_SECOND));
  set_close_button_callback(close_button_callback);
  set_window_title("Kestmoor");
  set_color_depth(8);

  int card = get_config_int("gfx", "card", 1337);
  int width = get_config_int("gfx", "width", 0);
  int height = get_config_int("gfx", "height", 0);

  install_mouse();
  if (!main_set_screen_mode(&card, &width, &height)) return 1;
  remove_mouse();

  if (set_display_switch_mode(SWITCH_BACKGROUND) != 0) set_display_switch_mode(SWITCH_BACKAMNESIA);

  set_config_int("gfx", "card", card);
  set_config_int("gfx", "width", width);
  set_config_int("gfx", "height", height);
  // On disk now, not only when the program ends: a signal that ends it
  // keeps the mode too.
  flush_config_file();

  srand(static_cast<unsigned>(time(nullptr)));
  screen_updater = screen_updater_create(UPDATE_DOUBLE_BUFFER, LOGICAL_WIDTH, LOGICAL_HEIGHT, 8);
  if (!screen_updater) return 1;  // no frame to draw on: nothing can be shown

  game_font = load_font("data/c64font.pcx", nullptr, nullptr);
  if (!game_font) {
    allegro_message("Unable to open data/c64font.pcx\n");
    return 1;
  }
  game_resources_load();

  game_loop_run();

  game_resources_free();
  SAMPLE **samples[] = {&sound_bop, &sound_move, &sound_ahahaa, &sound_poof};
  for (SAMPLE **sample : samples) {
    if (*sample) destroy_sample(*sample);
    *sample = nullptr;
  }
  screen_updater_destroy(screen_updater);
  screen_updater = nullptr;
  return 0;
}
