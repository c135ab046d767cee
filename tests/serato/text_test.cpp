#include "serato/text.h"

#include <gtest/gtest.h>

#include "fixture/encode.h"
#include "serato/json_out.h"

namespace vantrel {
namespace {

using encode::Bytes;

TEST(Text, FromUtf16BE) {
  struct Case {
    const char* name;
    Bytes input;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"ascii", encode::text("Blue Monday"), "Blue Monday"},
      {"nul trimmed both ends", encode::concat({{0, 0}, encode::text("abc"), {0, 0, 0, 0}}), "abc"},
      {"inner nul kept", encode::text(std::string("a\0b", 3)), std::string("a\0b", 3)},
      {"only nuls", {0, 0, 0, 0}, ""},
      {"accents and CJK", encode::text("Beyoncé — 東京"), "Beyoncé — 東京"},
      {"surrogate pair", encode::text("🎧 mix"), "🎧 mix"},
      {"odd length", {0, 'a', 0}, ""},
      {"unpaired high surrogate", {0, 'a', 0xD8, 0x3C}, ""},
      {"high surrogate then letter", {0xD8, 0x3C, 0, 'a'}, ""},
      {"lone low surrogate", {0xDF, 0xA7, 0, 'a'}, ""},
      {"quotes are not escaped", encode::text("say \"hi\"\\"), "say \"hi\"\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::fromUtf16BE(c.input), c.expected);
  }
}

TEST(Text, UserPerceivedCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t count;
    std::size_t cut;
    std::string prefix;
  };
  const Case cases[] = {
      {"ascii", "abcdef", 6, 3, "abc"},
      {"shorter than the cut", "ab", 2, 30, "ab"},
      {"combining accent is one",
       "e\xCC\x81"
       "cole",
       5, 1, "e\xCC\x81"},
      {"flag is one", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", 2, 1,
       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},
      {"CR LF is one", "a\r\nb", 3, 2, "a\r\n"},
      {"empty", "", 0, 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::characterCount(c.input), c.count);
    EXPECT_EQ(text::prefixCharacters(c.input, c.cut), c.prefix);
  }
}

TEST(Text, SanitizeUtf8ReplacesInvalidSequences) {
  EXPECT_EQ(serato::sanitizeUtf8("ok é"), "ok é");
  EXPECT_EQ(serato::sanitizeUtf8("a\xFF"
                                 "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(serato::sanitizeUtf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence
}

TEST(Text, JsonEscaping) {
  std::string out;
  serato::appendJsonString(out, std::string("q\"b\\n\n\x01", 7));
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\u0001\"");
}

}  // namespace
}  // namespace vantrel
