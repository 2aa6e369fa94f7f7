// The idle step of every wait loop, and the two key waits built on it.
#pragma once

#include <cstdint>

extern int32_t ticker_newer_latch;
extern int32_t ticker_older_latch;

// One pass: a 10 ms pause in a local game; in a network game the panel,
// the message strip's keys and timers, and the network.
void frame_pump();
// The next key, or 0 once a joined machine's watch phase has begun.
int wait_key_or_watch();
// The next key, or 0 when a network game's 90-tick wait ran out.
int wait_key_or_timeout();
