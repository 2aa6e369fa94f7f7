#include "fuzz_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fuzz_fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "fuzz check failed: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  fflush(stderr);
  abort();
}

void fuzz_quiet_stdout() {
  // The handlers print a line per message: at fuzzing speed that is noise.
  if (!getenv("FUZZ_VERBOSE")) {
    if (!freopen("/dev/null", "w", stdout)) fprintf(stderr, "stdout stays open\n");
  }
}
