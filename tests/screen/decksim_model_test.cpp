#include <gtest/gtest.h>

#include "deck_model.h"

namespace decksim {
namespace {

TEST(DeckModel, ClockTexts) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{0, "0:00.0"},     {62.5, "1:02.5"},    {62.59, "1:02.5"},
                        {205.3, "3:25.3"}, {3599.9, "59:59.9"}, {-1, "0:00.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(clockText(c.seconds), c.text);
  }
}

TEST(DeckModel, CommandsDriveTheDecks) {
  DeckModel model;
  struct Step {
    const char* command;
    double at;
    const char* answer;
  };
  const Step steps[] = {
      {"play 1", 0, "error play 1: no track on the deck"},
      {"load 1 Blue Monday|New Order|443.5", 0, "ok load 1"},
      {"load 3 A|B|10", 0, "error load: deck must be 1 or 2"},
      {"load 2 A|B", 0, "error load: expected TITLE|ARTIST|SECONDS"},
      {"load 2 A|B|ten", 0, "error load: expected TITLE|ARTIST|SECONDS"},
      {"seek 1 60", 0, "ok seek 1"},
      {"play 1", 10, "ok play 1"},
      {"stop 1", 12.55, "ok stop 1"},
      {"dance 1", 13, "error unknown command dance"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    EXPECT_EQ(model.apply(s.command, s.at), s.answer);
  }
  EXPECT_EQ(model.deck(1).title, "Blue Monday");
  EXPECT_EQ(model.deck(1).artist, "New Order");
  // Played from 60 s for 2.55 s, then stopped: the clocks stand.
  EXPECT_FALSE(model.playing(1, 20));
  EXPECT_EQ(model.elapsedText(1, 20), "1:02.5");
  EXPECT_EQ(model.remainingText(1, 20), "-6:21.0");
  EXPECT_FALSE(model.deck(2).loaded);

  // Playing: the clocks run; at the end of the track the deck stops by itself.
  EXPECT_EQ(model.apply("play 1", 100), "ok play 1");
  EXPECT_TRUE(model.playing(1, 100.4));
  EXPECT_EQ(model.elapsedText(1, 100.4), "1:02.9");
  EXPECT_EQ(model.remainingText(1, 100.4), "-6:20.6");
  EXPECT_FALSE(model.playing(1, 1000));
  EXPECT_EQ(model.remainingText(1, 1000), "-0:00.0");

  EXPECT_EQ(model.apply("eject 1", 1001), "ok eject 1");
  EXPECT_FALSE(model.deck(1).loaded);
  EXPECT_FALSE(model.quitRequested());
  EXPECT_EQ(model.apply("quit\n", 1002), "ok quit");
  EXPECT_TRUE(model.quitRequested());
}

}  // namespace
}  // namespace decksim
