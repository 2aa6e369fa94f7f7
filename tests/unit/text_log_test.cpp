// The lobby's chat log: lines with their breaks, the 1023-character cut,
// and the emptying once the log holds more than 2500 characters.
#include <gtest/gtest.h>

#include <string>

#include "lobby/text_log.h"
#include "lobby/war_room.h"

namespace {

// A zeroed buffer of the lobby log's size, so each test starts from an empty log.
struct Log {
  char text[LOBBY_LOG_SIZE] = {};
};

TEST(TextLog, AppendsEachLineWithABreak) {
  Log log;
  text_log_append(log.text, "*** %s has entered.", "al");
  text_log_append(log.text, "%s> %s", "bo", "hi");
  text_log_append(log.text, " %s: (%d/%d)", "Alpha", 1, 4);
  EXPECT_STREQ(log.text, "*** al has entered.\nbo> hi\n Alpha: (1/4)\n");
}

TEST(TextLog, CutsALineAt1023Characters) {
  Log log;
  std::string long_text(3000, 'x');
  text_log_append(log.text, "%s", long_text.c_str());
  EXPECT_EQ(std::string(log.text), std::string(1023, 'x') + "\n");
}

TEST(TextLog, EmptiesPast2500CharactersOnly) {
  struct Case {
    size_t held;
    bool emptied;
  } cases[] = {{2499, false}, {2500, false}, {2501, true}, {3524, true}};
  for (const Case &c : cases) {
    Log log;
    std::string held(c.held, 'a');
    snprintf(log.text, sizeof log.text, "%s", held.c_str());
    text_log_append(log.text, "next");
    std::string expected = c.emptied ? "next\n" : held + "next\n";
    EXPECT_EQ(std::string(log.text), expected) << "log holding " << c.held;
  }
}

TEST(TextLog, StaysWithinItsBufferWhateverIsAppended) {
  Log log;
  std::string chunk(1500, 'z');
  for (int i = 0; i < 50; i++) {
    text_log_append(log.text, "%s%d", chunk.c_str(), i);
    size_t used = strlen(log.text);
    // The worst case is a log at the emptying point, 2500, plus a full 1023-character line and its
    // break.
    ASSERT_LE(used, 2500u + 1023u + 1u);
  }
}

}  // namespace
