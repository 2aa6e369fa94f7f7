// A scripted rand for the programs that include this header once: while a
// script is set, rand hands out its values in order; otherwise it is the C
// library's own generator.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <deque>
#include <vector>

namespace scripted_rand {
inline std::deque<int> values;
inline bool active = false;
inline int beyond = 0;  // draws asked for after the script ran out
inline int made = 0;    // draws while scripted

inline void script(const std::vector<int> &v) {
  values.assign(v.begin(), v.end());
  active = true;
  beyond = 0;
  made = 0;
}
inline void stop() { active = false; }
inline int left() { return static_cast<int>(values.size()); }
}  // namespace scripted_rand

extern "C" int rand() noexcept {
  if (scripted_rand::active) {
    scripted_rand::made++;
    if (scripted_rand::values.empty()) {
      scripted_rand::beyond++;
      return 0;
    }
    int v = scripted_rand::values.front();
    scripted_rand::values.pop_front();
    return v;
  }
  using RandFn = int (*)();
  static RandFn real = reinterpret_cast<RandFn>(dlsym(RTLD_NEXT, "rand"));
  return real();
}
