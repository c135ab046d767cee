#include "loader/text_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

using Words = std::vector<std::string>;

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Norm, CollapsesWhiteSpaceLowerCasesAndComposes) {
  const TextCase cases[] = {
      {"example", "  Love   Me\tDo ", "love me do"},
      {"empty", "", ""},
      {"only white space", " \t\n\r\v\f ", ""},
      {"no-break and ideographic spaces", "A\u00A0B\u3000C\u2028D", "a b c d"},
      {"next line and thin space", "a\u0085b\u2009c", "a b c"},
      {"decomposed accent composes", "CAFE\u0301", "caf\u00e9"},
      {"locale-independent dotted I", "\u0130STANBUL", "i\u0307stanbul"},
      {"final sigma", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
      {"Cyrillic", "\u0401\u041b\u041a\u0410  \u0413\u041e\u0414",
       "\u0451\u043b\u043a\u0430 \u0433\u043e\u0434"},
      {"Japanese untouched", "\u591c\u306b\u99c6\u3051\u308b", "\u591c\u306b\u99c6\u3051\u308b"},
      {"emoji kept", " \U0001F525 Fire\t\U0001F44D\U0001F3FD ",
       "\U0001F525 fire \U0001F44D\U0001F3FD"},
      {"zero-width space is not white space", "a\u200Bb", "a\u200Bb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(norm(c.input), c.expected);
  }
}

TEST(Fold, DropsCaseAndDiacriticsKeepsWhiteSpace) {
  const TextCase cases[] = {
      {"example", "Caf\u00e9", "cafe"},
      {"decomposed", "Cafe\u0301", "cafe"},
      {"white space unchanged", "  Beyonc\u00e9\tKNOWLES ", "  beyonce\tknowles "},
      {"several marks", "\u1EC6 \u00FC\u0308", "e u"},
      {"sharp s folds", "Stra\u00dfe", "strasse"},
      {"o with stroke has no decomposition", "\u00d8YA", "\u00f8ya"},
      {"Cyrillic short i loses its breve", "\u0419", "\u0438"},
      {"Hangul stays composed", "\uD55C\uAE00", "\uD55C\uAE00"},
      {"emoji kept", "Fire \U0001F525", "fire \U0001F525"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fold(c.input), c.expected);
  }
}

TEST(TitleKey, KeepsLettersMarksAndDigitsOfAnyScriptOutsideBrackets) {
  const TextCase cases[] = {
      {"example", "Hold On (Extended Mix)", "holdon"},
      {"accent kept", "Caf\u00e9", "caf\u00e9"},
      {"decomposed accent composes", "Cafe\u0301", "caf\u00e9"},
      {"unclosed bracket runs to the end", "Song [Intro Edit", "song"},
      {"mixed bracket kinds close each other", "A (b] C", "ac"},
      {"apostrophe and digits", "Don't Stop 2 (Remix) Me", "dontstop2me"},
      {"dotted I lower-cases with its dot", "\u0130T", "i\u0307t"},
      {"fullwidth letters are letters", "\uFF21\uFF22C", "\uFF41\uFF42c"},
      {"Cyrillic", "\u041c\u0430\u043c\u0430 (Remix)", "\u043c\u0430\u043c\u0430"},
      {"Japanese", "\u591c\u306b\u99c6\u3051\u308b (Intro)", "\u591c\u306b\u99c6\u3051\u308b"},
      {"Devanagari keeps its vowel signs", "\u0939\u093f\u0928\u094d\u0926\u0940!",
       "\u0939\u093f\u0928\u094d\u0926\u0940"},
      {"emoji and punctuation dropped", "Fire \U0001F525 & Ice!", "fireice"},
      {"only a bracket group", "(Intro)", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titleKey(c.input), c.expected);
  }
  EXPECT_EQ(titleKey("Closer (Clean)"), titleKey("Closer"));
  EXPECT_EQ(titleKey("Closer [Intro] (Dirty)"), titleKey("CLOSER"));
  EXPECT_EQ(titleKey("\u041c\u0430\u043c\u0430 (Clean)"), titleKey("\u041c\u0410\u041c\u0410"));
  // Two titles in another script are two keys, so neither passes for the other as closest.
  EXPECT_NE(titleKey("\u041c\u0430\u043c\u0430"), titleKey("\u041f\u0430\u043f\u0430"));
  EXPECT_NE(titleKey("Love \u041c\u0430\u043c\u0430"), titleKey("Love \u041f\u0430\u043f\u0430"));
  EXPECT_NE(titleKey("\u591c\u306b\u99c6\u3051\u308b"), titleKey("\u7fa4\u9752"));
}

TEST(LeadingAlnum, StopsAtTheFirstCharacterThatIsNotLettersMarksOrDigits) {
  const TextCase cases[] = {
      {"apostrophe", "don't", "don"},
      {"hash", "#1", ""},
      {"n with tilde", "\u00f1u", "\u00f1u"},
      {"digits and letters", "2Step", "2Step"},
      {"accented", "Beyonc\u00e9", "Beyonc\u00e9"},
      {"Cyrillic", "\u041c\u0430\u043c\u0430!", "\u041c\u0430\u043c\u0430"},
      {"combining accent is part of its letter", "cafe\u0301s", "cafe\u0301s"},
      {"combining mark after the first letter", "a\u0301b", "a\u0301b"},
      {"keycap digit: a digit and its marks", "1\uFE0F\u20E3", "1\uFE0F\u20E3"},
      {"digits of another script", "\u0663\u0664x", "\u0663\u0664x"},
      {"emoji after letters", "ok\U0001F44D", "ok"},
      {"skin-tone modifier makes one character with the letter", "ab\U0001F3FB", "a"},
      {"Persian word with a zero-width non-joiner",
       "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645",
       "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"},
      {"zero-width joiner inside a word", "ab\u200Dc", "ab\u200Dc"},
      {"Devanagari with virama and vowel signs", "\u0939\u093f\u0928\u094d\u0926\u0940",
       "\u0939\u093f\u0928\u094d\u0926\u0940"},
      {"Hangul", "\uD55C\uAE00", "\uD55C\uAE00"},
      {"Japanese up to its comma", "\u591c\u306b\u99c6\u3051\u308b\u3001\u541b",
       "\u591c\u306b\u99c6\u3051\u308b"},
      {"prolonged sound mark is a kana letter", "\u30cf\u30c3\u30d4\u30fc",
       "\u30cf\u30c3\u30d4\u30fc"},
      {"Latin before CJK", "YOASOBI\u591c\u306b", "YOASOBI"},
      {"CJK before Latin", "\u591c\u306bYOASOBI", "\u591c\u306b"},
      {"digits side with the letters before them", "Love2\u4eba", "Love2"},
      {"digits inside a CJK run", "\u7b2c2\u7ae0", "\u7b2c2\u7ae0"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leadingAlnum(c.input), c.expected);
  }
}

struct WordsCase {
  const char* name;
  std::string input;
  int limit;
  Words expected;
};

TEST(SearchWords, Table) {
  const WordsCase cases[] = {
      {"bracket tags dropped", "Say So (Clean Extended)", 6, {"Say", "So"}},
      {"credit runs up to dash",
       "Night Drive ft. Somebody - Remix",
       6,
       {"Night", "Drive", "Remix"}},
      {"credit runs to the end", "Hello feat. World Tour", 6, {"Hello"}},
      {"credit ignores case", "Hello FEATURING World", 6, {"Hello"}},
      {"credit with slash", "Hello w/ World", 6, {"Hello"}},
      {"credit at the very end", "Left ft", 6, {"Left"}},
      {"credit inside a bracket goes with it", "Up (feat. Ann) Down", 6, {"Up", "Down"}},
      {"feat inside a word is no credit",
       "Featherweight Loft Party",
       6,
       {"Featherweight", "Loft", "Party"}},
      {"whole title a bracket group", "(Intro)", 6, {}},
      {"one-letter words, first six", "A B C D E F G H", 6, {"A", "B", "C", "D", "E", "F"}},
      {"accented letters stay", "Caf\u00e9 Noir", 6, {"Caf\u00e9", "Noir"}},
      {"decomposed text is composed first", "Cafe\u0301 Noir", 6, {"Caf\u00e9", "Noir"}},
      {"later repeat in other case dropped", "love Me LOVE me", 6, {"love", "Me"}},
      {"one-letter fragment of a longer token", "a's Song I", 6, {"Song", "I"}},
      {"a letter with a mark that has no composed form", "Xq\u0303 Y", 6, {"Xq\u0303", "Y"}},
      {"one accented letter of a longer token", "\u00e9's q\u0303's Song", 6, {"Song"}},
      {"one accented letter alone is a word", "\u00d1 Song", 6, {"\u00d1", "Song"}},
      {"longest kept in text order, earlier wins ties",
       "one three seventeen four fives",
       3,
       {"three", "seventeen", "fives"}},
      {"limit equal to count keeps all", "aa bb cc", 3, {"aa", "bb", "cc"}},
      {"other scripts give words",
       "\u591c\u306b\u99c6\u3051\u308b \u0401\u043b\u043a\u0430",
       6,
       {"\u591c\u306b\u99c6\u3051\u308b", "\u0401\u043b\u043a\u0430"}},
      {"Cyrillic artist",
       "\u0418\u0432\u0430\u043d \u041a\u0443\u043f\u0430\u043b\u0430",
       6,
       {"\u0418\u0432\u0430\u043d", "\u041a\u0443\u043f\u0430\u043b\u0430"}},
      {"Cyrillic repeats in other case dropped",
       "\u041c\u0430\u043c\u0430 \u041c\u0410\u041c\u0410 \u043c\u0430\u043c\u0430",
       6,
       {"\u041c\u0430\u043c\u0430"}},
      {"mixed script token", "Ma\u00f1ana Club", 6, {"Ma\u00f1ana", "Club"}},
      {"CJK title with a bracket tag",
       "\u591c\u306b\u99c6\u3051\u308b (Remix)",
       6,
       {"\u591c\u306b\u99c6\u3051\u308b"}},
      {"CJK run and Latin name in one token",
       "YOASOBI\u591c\u306b\u99c6\u3051\u308b",
       6,
       {"YOASOBI", "\u591c\u306b\u99c6\u3051\u308b"}},
      {"one CJK character alone is a word", "\u611b", 6, {"\u611b"}},
      {"one CJK character beside Latin letters", "I\u611bNY", 6, {"I", "\u611b", "NY"}},
      {"CJK punctuation ends the word", "\u4e00\u4e8c\u3001\u4e09", 6, {"\u4e00\u4e8c"}},
      {"digits side with the letters before them", "Love2\u4eba", 6, {"Love2", "\u4eba"}},
      {"Hangul words", "\uC0AC\uB791 \uD574", 6, {"\uC0AC\uB791", "\uD574"}},
      {"longest counts characters, not bytes",
       "\u041c\u0430\u043c abcd efghi",
       2,
       {"abcd", "efghi"}},
      {"longest counts a letter and its mark as one", "a\u0301b\u0301 abc", 1, {"abc"}},
      {"emoji", "\U0001F525Fire Up\U0001F525 \U0001F44D", 6, {"Up"}},
      {"punctuation only", "!!! ? -", 6, {}},
      {"empty", "", 6, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchWords(c.input, c.limit), c.expected);
  }
}

TEST(SearchWords, VeryLongTexts) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "w" + std::to_string(i) + " ";
  // The six longest are the first four-digit numbers, in text order.
  EXPECT_EQ(searchWords(many, 6), (Words{"w1000", "w1001", "w1002", "w1003", "w1004", "w1005"}));

  const std::string longWord(100000, 'x');
  EXPECT_EQ(searchWords(longWord + " feat. " + std::string(100000, 'y'), 6), Words{longWord});

  // One long run of kana, and a token in which Latin letters and kanji take turns.
  std::string kana, turns;
  for (int i = 0; i < 50000; ++i) {
    kana += "\u304b";
    turns += "ab\u591c";
  }
  EXPECT_EQ(searchWords(kana, 6), Words{kana});
  EXPECT_EQ(searchWords(turns, 6), (Words{"ab", "\u591c"}));
}

TEST(Rules, VeryLongTexts) {
  std::string spaced, accented, folded, bracketed;
  for (int i = 0; i < 20000; ++i) {
    spaced += " \tWord\u00A0 ";
    accented += "Caf\u00e9 ";
    folded += "cafe ";
  }
  std::string normed;
  for (int i = 0; i < 20000; ++i) normed += i ? " word" : "word";
  EXPECT_EQ(norm(spaced), normed);
  EXPECT_EQ(fold(accented), folded);
  bracketed = "Song (" + std::string(200000, 'm') + " Remix";
  EXPECT_EQ(titleKey(bracketed), "song");
  EXPECT_EQ(versionWords(bracketed), (Words{std::string(200000, 'm'), "Remix"}));
  EXPECT_TRUE(isDirty(std::string(200000, 'a') + " dirty"));
  EXPECT_EQ(primaryArtist(std::string(200000, 'a') + " x b"), std::string(200000, 'a'));
}

TEST(UniqueWords, DropsLaterRepeatsIgnoringCase) {
  EXPECT_EQ(uniqueWords({"Closer", "Alpha", "closer", "ALPHA", "Beta"}),
            (Words{"Closer", "Alpha", "Beta"}));
  EXPECT_EQ(uniqueWords({"\u00c9t\u00e9", "\u00e9T\u00c9"}), Words{"\u00c9t\u00e9"});
  EXPECT_EQ(uniqueWords({}), Words{});
}

TEST(VersionWords, Table) {
  const WordsCase cases[] = {
      {"example", "Levels (Club Remix) [Clean]", 0, {"Club", "Remix", "Clean"}},
      {"unclosed bracket", "Song (Radio Edit", 0, {"Radio", "Edit"}},
      {"no bracket", "Song Remix", 0, {}},
      {"one-letter tag and a repeat", "Song (A) [Clean] (clean)", 0, {"Clean"}},
      {"short digits dropped", "Song (Remix)(Remix 2)", 0, {"Remix"}},
      {"slash cuts the word", "Song (Dirty) {Intro/Outro}", 0, {"Dirty", "Intro"}},
      {"nested group ends at the first closing bracket", "Song (Mix [Club])", 0, {"Mix"}},
      {"accented tags", "Song (R\u00e9mix Caf\u00e9)", 0, {"R\u00e9mix", "Caf\u00e9"}},
      {"Cyrillic tag and its repeat",
       "\u041c\u0430\u043c\u0430 (\u0420\u0435\u043c\u0438\u043a\u0441) [Clean] "
       "(\u0420\u0415\u041c\u0418\u041a\u0421)",
       0,
       {"\u0420\u0435\u043c\u0438\u043a\u0441", "Clean"}},
      {"one-character tags in characters", "Song (\u611b) (\u00f1) (e\u0301)", 0, {}},
      {"CJK tag beside a Latin one",
       "Song (Remix\u30d0\u30fc\u30b8\u30e7\u30f3)",
       0,
       {"Remix", "\u30d0\u30fc\u30b8\u30e7\u30f3"}},
      {"empty group", "Song ()", 0, {}},
      {"mark on the opening bracket goes with it", "Song (\u0301Remix Edit)", 0, {"Remix", "Edit"}},
      {"joiner after the opening bracket", "Song [\u200DClub]", 0, {"Club"}},
      {"empty", "", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(versionWords(c.input), c.expected);
  }
}

TEST(PrimaryArtist, Table) {
  const TextCase cases[] = {
      {"separator keeps trailing space", "Alpha & Beta", "Alpha "},
      {"x joiner", "Alpha Band x Beta Crew", "Alpha Band"},
      {"and joiner", "Alpha and Beta", "Alpha"},
      {"capital And is no joiner", "Alpha And Beta", "Alpha And Beta"},
      {"capital WITH is no joiner", "Alpha WITH Beta", "Alpha WITH Beta"},
      {"with", "Alpha with Beta", "Alpha"},
      {"vs with dot", "Alpha vs. Beta", "Alpha"},
      {"Vs without dot", "Alpha Vs Beta", "Alpha"},
      {"X", "Alpha X Beta", "Alpha"},
      {"comma first", "Alpha, Beta & Gamma", "Alpha"},
      {"slash", "AC/DC", "AC"},
      {"plus and semicolon", "A+B;C", "A"},
      {"x inside words", "Xzibit Max X", "Xzibit Max X"},
      {"joiner after the cut is not seen", "Alpha & Beta x Gamma", "Alpha "},
      {"no-break spaces around the joiner", "Alpha\u00A0x\u00A0Beta", "Alpha"},
      {"accented name", "Beyonc\u00e9 x Jay-Z", "Beyonc\u00e9"},
      {"only separators", "&&", ""},
      {"only a joiner", " x ", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(primaryArtist(c.input), c.expected);
  }
}

TEST(IsDirty, MatchesWholeWordsIgnoringCase) {
  const struct {
    std::string text;
    bool dirty;
  } cases[] = {
      {"Song (Xplicit).mp3", true}, {"Dirtyness Anthem", false}, {"SONG DIRTY", true},
      {"Explicit Content", true},   {"uncensored", true},        {"Song (Clean)", false},
      {"song_dirty.mp3", false},    {"song-dirty.mp3", true},    {"", false},
      {"Caf\u00e9 (Dirty)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isDirty(c.text), c.dirty);
  }
}

TEST(IsRequested, ExactIdsDecideWhenTheTrackHasAnAssetId) {
  const std::set<int64_t> ids = {12, 40};
  LoadedTrack track;
  track.title = "Something Else";
  track.artist = "Nobody";
  track.assetId = 40;
  EXPECT_TRUE(isRequested(track, ids, "closer", "closer", "alpha"));
  track.assetId = 99;
  track.title = "Closer";
  track.artist = "Alpha";
  EXPECT_FALSE(isRequested(track, ids, "closer", "closer", "alpha"));
  // Without an asset id the title and artist rule decides.
  track.assetId = 0;
  EXPECT_TRUE(isRequested(track, ids, "closer", "closer", "alpha"));
  track.title = "Something Else";
  EXPECT_FALSE(isRequested(track, ids, "closer", "closer", "alpha"));
}

TEST(IsRequested, TitleAndArtistRule) {
  const struct {
    const char* name;
    std::string title, artist, keyA, keyB, artistKey;
    bool expected;
  } cases[] = {
      {"same after norm", "  CLOSER ", "Alpha", "closer", "other", "alpha", true},
      {"second title key", "Closer (Clean)", "Alpha", "closer", "closer (clean)", "alpha", true},
      {"title differs", "Closer", "Alpha", "close", "closest", "alpha", false},
      {"empty artist key", "Closer", "Whoever", "closer", "closer", "", true},
      {"track artist longer", "Closer", "Alpha & Beta", "closer", "closer", "alpha", true},
      {"track artist shorter", "Closer", "Beta", "closer", "closer", "alpha & beta", true},
      {"artist differs", "Closer", "Gamma", "closer", "closer", "alpha", false},
      {"track without artist", "Closer", "", "closer", "closer", "alpha", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTrack track;
    track.title = c.title;
    track.artist = c.artist;
    EXPECT_EQ(isRequested(track, {}, c.keyA, c.keyB, c.artistKey), c.expected);
  }
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// norm and fold take shortcuts for whole texts of common characters; every character of the
// Basic Multilingual Plane, alone and beside neighbours it could interact with, must give
// the text the ICU rules give.
TEST(NormAndFold, ShortcutsAgreeWithTheIcuRules) {
  auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  int failures = 0;
  for (char32_t c = 0x80; c <= 0xFFFF && failures < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string ch = utf8(c);
    for (const std::string& text : {ch, "A" + ch + "\u00c9", ch + "\u0301", ch + "\u00A0" + ch,
                                    "\u03A3" + ch, ch + "\u03A3", "\u1100" + ch, ch + "\u3099"}) {
      if (norm(text) != detail::normIcu(text) || fold(text) != detail::foldIcu(text)) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " in \"" << text << "\"";
        ++failures;
      }
    }
  }
  // Malformed UTF-8 goes to ICU, which substitutes U+FFFD.
  for (const std::string& text : {std::string("caf\xC3"), std::string("\xFF\xFE x"),
                                  std::string("a\xE2\x82"), std::string("\xED\xA0\x80")}) {
    EXPECT_EQ(norm(text), detail::normIcu(text));
    EXPECT_EQ(fold(text), detail::foldIcu(text));
  }
}

}  // namespace
}  // namespace vantrel
