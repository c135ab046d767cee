#include <gtest/gtest.h>
#include <unicode/uregex.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixture/encode.h"
#include "text/graphemes.h"
#include "text/icu.h"
#include "text/json.h"
#include "text/regex.h"
#include "text/utf.h"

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
      {"mark and middle dot", "e\u0301\u00B7xyz", 5, 2, "e\u0301\u00B7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::characterCount(c.input), c.count);
    EXPECT_EQ(text::prefixCharacters(c.input, c.cut), c.prefix);
  }
}

TEST(Text, SanitizeUtf8ReplacesInvalidSequences) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"valid kept", "ok \xC3\xA9", "ok \xC3\xA9"},
      {"stray byte",
       "a\xFF"
       "b",
       "a" + fffd + "b"},
      {"truncated sequence is one", "\xE2\x82", fffd},
      {"encoded surrogate is three", "\xED\xA0\x80", fffd + fffd + fffd},
      {"overlong is two", "\xC0\x80", fffd + fffd},
      {"after sixteen ascii", std::string(16, 'a') + "\x80", std::string(16, 'a') + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::sanitizeUtf8(c.input), c.expected);
  }
}

TEST(Text, JsonEscaping) {
  std::string out;
  text::appendJsonString(out, std::string("q\"b\\n\n\x01", 7));
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\u0001\"");
}

// What the bridge sent before it had its own writer: nlohmann's, replacing bad UTF-8, with "/"
// escaped. The page must keep getting the same bytes.
std::string nlohmannQuote(std::string_view bytes) {
  std::string out = nlohmann::json(std::string(bytes))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string escaped;
  for (char c : out) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

TEST(Text, JsonQuoteWritesWhatTheWebViewReads) {
  std::vector<std::string> inputs = {
      "",
      "plain",
      "a/b</script>",
      "say \"hi\" \\ back",
      std::string("nul\0inside", 10),
      "\b\f\n\r\t\x01\x1F\x7F",
      "Beyonc\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA7",
      "\xFF\xFE",
      "\xED\xA0\x80 lone surrogate",
      "\xC0\xAF overlong slash",
      "\xF4\x90\x80\x80 past U+10FFFF",
      "\xE2\x82 truncated",
      "truncated at the end \xF0\x9F\x8E",
  };
  // And bytes of every kind in every order.
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) {
    std::string s(random() % 24, '\0');
    for (char& c : s) c = static_cast<char>(random() % 256);
    inputs.push_back(std::move(s));
  }
  for (const auto& input : inputs) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(text::jsonQuote(input), nlohmannQuote(input));
  }
}

// The converter takes ASCII eight and four units at a time: a character needing care at any
// place of a run must still be escaped or encoded.
TEST(Text, Utf16ToJsonAtEveryPlaceOfARun) {
  const std::string specials[] = {"\"",
                                  "\\",
                                  "\n",
                                  std::string(1, '\x1F'),
                                  "\xC3\xA9",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x8E\xA7",
                                  "/",
                                  std::string(1, '\x7F')};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string utf8 = std::string(at, 'a') + special + std::string(19 - at, 'b');
      SCOPED_TRACE(testing::PrintToString(utf8));
      const Bytes units = encode::text(utf8);
      std::string out(units.size() * 6 + 2, '\0');
      char* end = text::utf16beToUtf8<true>(units.data(), units.size() / 2, out.data());
      ASSERT_NE(end, nullptr);
      out.resize(static_cast<std::size_t>(end - out.data()));
      std::string expected;
      text::appendJsonString(expected, utf8);
      EXPECT_EQ("\"" + out + "\"", expected);
      EXPECT_EQ(text::fromUtf16BE(units), utf8);
    }
  }
}

TEST(Text, RegexCompiledOnce) {
  const text::Regex dirty(R"(\b(dirty|explicit)\b)", UREGEX_CASE_INSENSITIVE);
  const text::Regex caseSensitive(R"(\s(x|vs)\s)");
  const text::Regex broken("([unclosed");
  struct Case {
    const char* text;
    int32_t dirtyAt;
    int32_t joinerAt;
  };
  const Case cases[] = {
      {"Song (Dirty)", 6, -1}, {"EXPLICIT", 0, -1}, {"Dirtyness", -1, -1},
      {"A x B", -1, 1},        {"A X B", -1, -1},   {"\xC3\xA9t\xC3\xA9 vs explicit", 7, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dirty.find(text::toUnicode(c.text)), c.dirtyAt);
    EXPECT_EQ(dirty.search(c.text), c.dirtyAt >= 0);
    EXPECT_EQ(caseSensitive.find(text::toUnicode(c.text)), c.joinerAt);
    EXPECT_FALSE(broken.search(c.text));
  }
  EXPECT_FALSE(broken.valid());
  EXPECT_EQ(text::toUtf8(caseSensitive.replaceAll(text::toUnicode("a x b vs c"), "+")), "a+b+c");
  EXPECT_EQ(text::toUtf8(broken.replaceAll(text::toUnicode("kept"), "+")), "kept");
}

// One compiled pattern and one character iterator per thread serve every thread at once.
TEST(Text, SharedPatternAndIteratorsAcrossThreads) {
  static const text::Regex clock(R"(\d{1,2}:\d{2})");
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (!clock.search("L 1:0" + std::to_string(t) + " left")) ++failures[t];
        if (text::prefixCharacters("e\u0301cole", 1) != "e\u0301") ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace vantrel
