#include "serato/library.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "helpers.h"
#include "serato/file_bytes.h"
#include "serato/files.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using encode::Bytes;
using encode::chunk;
using encode::concat;
using encode::text;
using nlohmann::json;

json decode(const Bytes& bytes, double mtime = 5) {
  std::string out;
  serato::decodeLibrary(bytes, mtime, out);
  return json::parse(out);
}

// The layout the encoder reports puts each part where the text has it: the head up to
// "cols":{, each column as "tag":value in the document's order with a comma between, the "}"
// closing the columns, the songs' grouping, and the closing "}" as the last byte.
void expectLayoutFits(std::string_view doc, const serato::ColumnLayout& layout) {
  EXPECT_TRUE(doc.substr(0, layout.columnsBegin).ends_with(R"("cols":{)")) << doc;
  const auto cols = nlohmann::ordered_json::parse(doc)["cols"];
  ASSERT_EQ(layout.columns.size(), cols.size()) << doc;
  std::size_t k = 0;
  for (const auto& [tag, values] : cols.items()) {
    SCOPED_TRACE(tag);
    const serato::ColumnSpan& c = layout.columns[k];
    EXPECT_EQ(c.tag, tag);
    EXPECT_EQ(c.begin, k == 0 ? layout.columnsBegin : layout.columns[k - 1].end + 1);
    if (k > 0) {
      EXPECT_EQ(doc[c.begin - 1], ',');
    }
    ASSERT_LT(c.begin, c.end);
    ASSERT_LE(c.end, doc.size());
    const auto one = nlohmann::ordered_json::parse(
        "{" + std::string(doc.substr(c.begin, c.end - c.begin)) + "}");
    EXPECT_EQ(one, nlohmann::ordered_json({{tag, values}}));
    ++k;
  }
  EXPECT_EQ(layout.columnsEnd,
            layout.columns.empty() ? layout.columnsBegin : layout.columns.back().end);
  ASSERT_LT(layout.columnsEnd, doc.size());
  EXPECT_EQ(doc[layout.columnsEnd], '}');
  EXPECT_TRUE(doc.substr(layout.columnsEnd + 1).starts_with(R"(,"groups":{)"));
  EXPECT_EQ(layout.close + 1, doc.size());
  EXPECT_TRUE(doc.ends_with('}'));
}

// The column form read back into Serato's document, checking its shape on the way: one value
// per track in every column and in the songs' grouping, no column that holds nothing but
// nulls, and the layout the encoder reports.
json columnsAsDocument(const Bytes& bytes, double mtime = 5) {
  std::string out;
  serato::ColumnLayout layout;
  serato::decodeLibraryColumns(bytes, mtime, out, &layout);
  expectLayoutFits(out, layout);
  // Plain ASCII throughout: the page reads that form far faster.
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](char c) { return c & 0x80; }), 0) << out;
  json cols = json::parse(out);
  EXPECT_EQ(cols.size(), 5u);
  json tracks = json::array();
  const auto n = cols["n"].get<std::size_t>();
  // Each track's song (the grouping itself is checked against the page's rules elsewhere).
  EXPECT_EQ(indexesOf(cols["groups"]["i"].get<std::string>(), n, cols["groups"]["k"].size()).size(),
            n);
  for (std::size_t k = 0; k < n; ++k) tracks.push_back(json::object());
  for (auto [tag, column] : cols["cols"].items()) {
    if (column.is_object()) {  // distinct values and an index per track
      json values = json::array();
      for (const long at : indexesOf(column["i"].get<std::string>(), n, column["d"].size())) {
        values.push_back(at < 0 ? json() : column["d"].at(static_cast<std::size_t>(at)));
      }
      EXPECT_LE(column["d"].size() * 2, n) << tag;
      column = values;
    }
    EXPECT_EQ(column.size(), n) << tag;
    bool any = false;
    for (std::size_t k = 0; k < n && k < column.size(); ++k) {
      if (column[k].is_null()) continue;
      tracks[k][tag] = column[k];
      any = true;
    }
    EXPECT_TRUE(any) << tag;
  }
  return {{"mtime", cols["mtime"]}, {"sawPlays", cols["sawPlays"]}, {"tracks", tracks}};
}

const Bytes kVersion = chunk("vrsn", text("2.0/Serato Scratch LIVE Database"));

// Past 91 * 91 distinct values a column's indexes take three digits each; the column still
// reads back to every track's own value.
TEST(Library, ManyDistinctValuesTakeThreeDigitsPerIndex) {
  Bytes file = kVersion;
  for (int k = 0; k < 20000; ++k) {
    // Every credit twice in a row: 10,000 distinct values over 20,000 tracks.
    Bytes t = chunk("otrk", concat({chunk("tsng", text("Song " + std::to_string(k))),
                                    chunk("tart", text("Artist " + std::to_string(k / 2)))}));
    file.insert(file.end(), t.begin(), t.end());
  }
  std::string out;
  serato::decodeLibraryColumns(file, 5, out);
  const json cols = json::parse(out)["cols"];
  ASSERT_TRUE(cols["tart"].is_object());
  EXPECT_EQ(cols["tart"]["d"].size(), 10000u);
  EXPECT_EQ(cols["tart"]["i"].get<std::string>().size(), 3u * 20000);
  EXPECT_EQ(columnsAsDocument(file), decode(file));
}

// The column form fed in pieces of `piece` bytes (the last one shorter).
std::string columnsInPieces(const Bytes& bytes, std::size_t piece, double mtime,
                            uint64_t total = UINT64_MAX, serato::LibraryStats* stats = nullptr) {
  serato::LibraryColumns columns(total);
  serato::LibrarySongs songs(total);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto part = std::span(bytes).subspan(at, std::min(piece, bytes.size() - at));
    columns.feed(part);
    songs.feed(part);
  }
  std::string out;
  const auto got = columns.finish(songs, mtime, out);
  if (stats) *stats = got;
  return out;
}

uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The exact text the page is sent for a fixture library, pinned: the page reads these bytes,
// so a change to how they are made must leave them as they are. 12,000 tracks take every path:
// repeated values as distinct values and indexes, columns that give those up past 4,096
// values, numbers, and songs grouped by title or file name. The pinned text came from the
// encoder that regrew one buffer per column; only a deliberate change of the form may change
// it (then give the new size and hash).
TEST(Library, ColumnFormOfAFixtureIsPinned) {
  TempHome home;
  fixture::HomeOptions options;
  options.tracks = 12000;
  options.master = false;
  options.historyDatabase = false;
  options.sessionFiles = 0;
  options.seed = 7;
  options.now = 1'700'000'000;
  fixture::writeHome(home.path(), options);
  const auto files = SeratoFiles::forCurrentUser();
  setModified(files.libraryFile(), 1'700'000'000.25);
  const auto doc = files.libraryColumnsJSON();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->json.size(), 1813433u);
  EXPECT_EQ(fnv1a(doc->json), 0x00bf20a6aef3cba3ull);
  EXPECT_EQ(doc->layout.columns.size(), 13u);  // every column the page is sent
  expectLayoutFits(doc->json, doc->layout);
  // The same bytes however the file arrives: whole, or in pieces that split chunks and headers.
  const auto bytes = serato::FileBytes::read(files.libraryFile());
  ASSERT_TRUE(bytes);
  const Bytes all(bytes->bytes().begin(), bytes->bytes().end());
  std::string whole;
  serato::decodeLibraryColumns(all, 1'700'000'000.25, whole);
  EXPECT_EQ(whole, doc->json);
  for (std::size_t piece : {std::size_t{4093}, std::size_t{65536}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(columnsInPieces(all, piece, 1'700'000'000.25, all.size()), doc->json);
  }
}

// Pieces of every small size, split inside headers and payloads, give the one-piece text; so
// do libraries without a track and with many more tracks than their size suggests.
TEST(Library, ColumnFormIsTheSameInAnyPieces) {
  Bytes tracks = kVersion;
  for (int k = 0; k < 40; ++k) {
    Bytes t = chunk("otrk", concat({chunk("tsng", text(k % 3 ? "Song " + std::to_string(k) : "")),
                                    chunk("tart", text(k % 2 ? "Art" : "Band feat. X")),
                                    chunk("pfil", text("a/b/file" + std::to_string(k) + ".mp3")),
                                    chunk("utpc", {0, 0, 1, static_cast<unsigned char>(k)})}));
    tracks.insert(tracks.end(), t.begin(), t.end());
  }
  // 20,000 empty tracks of 8 bytes each: far more than a real library of that size holds.
  Bytes tiny = kVersion;
  for (int k = 0; k < 20000; ++k) {
    Bytes t = chunk("otrk", {});
    tiny.insert(tiny.end(), t.begin(), t.end());
  }
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"tracks", tracks}, {"no track", kVersion}, {"nothing", {}}, {"many tiny tracks", tiny}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole;
    const auto stats = serato::decodeLibraryColumns(c.file, 5, whole);
    EXPECT_TRUE(stats.complete);
    for (std::size_t piece : {1, 2, 3, 7, 8, 9, 13, 64, 1000}) {
      SCOPED_TRACE(piece);
      serato::LibraryStats got;
      // With and without the input's size known beforehand.
      EXPECT_EQ(columnsInPieces(c.file, piece, 5, UINT64_MAX, &got), whole);
      EXPECT_EQ(got.tracks, stats.tracks);
      EXPECT_TRUE(got.complete);
      EXPECT_EQ(columnsInPieces(c.file, piece, 5, c.file.size()), whole);
    }
  }
  // A layout filled again holds only the new document's parts.
  std::string none;
  serato::ColumnLayout layout;
  serato::decodeLibraryColumns(tracks, 5, none, &layout);
  none.clear();
  serato::decodeLibraryColumns(kVersion, 5, none, &layout);
  EXPECT_EQ(none,
            R"({"mtime":5,"sawPlays":false,"n":0,"cols":{},"groups":{"i":"","k":[],"t":{}}})");
  expectLayoutFits(none, layout);
  EXPECT_TRUE(layout.columns.empty());
}

// A chunk that says it runs past the end: the tracks before it stand, the library is
// incomplete, and with the input's size known the walk stops at once rather than gathering
// the rest.
TEST(Library, ColumnFormOfALengthThatLies) {
  const Bytes track = chunk("otrk", chunk("tsng", text("One")));
  const Bytes lie = {'o', 't', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  const Bytes file = concat({kVersion, track, lie, track});
  serato::LibraryColumns columns(file.size());
  serato::LibrarySongs songs(file.size());
  EXPECT_FALSE(columns.feed(file));
  EXPECT_FALSE(songs.feed(file));
  EXPECT_FALSE(columns.feed(track));  // nothing more is taken
  std::string out;
  const auto stats = columns.finish(songs, 5, out);
  EXPECT_FALSE(stats.complete);
  EXPECT_EQ(stats.tracks, 1u);
  EXPECT_EQ(json::parse(out)["cols"]["tsng"], json::parse(R"(["One"])"));
  // Without the size the lie is found only at the end: the bytes left make no whole chunk.
  serato::LibraryStats unknown;
  columnsInPieces(file, 5, 5, UINT64_MAX, &unknown);
  EXPECT_FALSE(unknown.complete);
  EXPECT_EQ(unknown.tracks, 1u);
  // Parts fed different bytes (the file changed between two reads) make no whole library.
  serato::LibraryColumns more;
  serato::LibrarySongs fewer;
  more.feed(concat({track, track}));
  fewer.feed(track);
  std::string mixed;
  EXPECT_FALSE(more.finish(fewer, 5, mixed).complete);
}

// ---- The binary form, read back ----

struct BinaryReader {
  std::string_view b;
  std::size_t at = 0;
  bool ok = true;

  bool need(std::size_t n) {
    if (b.size() - at < n) ok = false;
    return ok;
  }
  uint64_t le(int width) {
    if (!need(std::size_t(width))) return 0;
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v |= uint64_t(static_cast<unsigned char>(b[at + k])) << (8 * k);
    at += std::size_t(width);
    return v;
  }
  uint32_t u32() { return static_cast<uint32_t>(le(4)); }
  // m texts: the blob cut at its UTF-16 ends, each back in UTF-8.
  std::vector<std::string> texts(std::size_t m) {
    const uint32_t bytes = u32();
    if (!need(bytes)) return {};
    const std::u16string units = utf16(b.substr(at, bytes));
    at += bytes;
    std::vector<std::string> out;
    uint32_t from = u32();
    EXPECT_EQ(from, 0u);
    for (std::size_t k = 0; k < m && ok; ++k) {
      const uint32_t to = u32();
      if (to < from || to > units.size()) return ok = false, out;
      out.push_back(utf8(units.substr(from, to - from)));
      from = to;
    }
    EXPECT_EQ(from, units.size());
    return out;
  }
  // n indexes of a width given first, written one more (0: none).
  std::vector<long> indexes(std::size_t n) {
    const int width = static_cast<int>(le(1));
    EXPECT_TRUE(width == 1 || width == 2 || width == 4) << width;
    std::vector<long> out;
    for (std::size_t k = 0; k < n && ok; ++k) out.push_back(long(le(width)) - 1);
    return out;
  }

  static std::u16string utf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      uint32_t u = len == 1 ? c : c & (0x3F >> (len - 1));
      for (int k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += std::size_t(len);
      if (u >= 0x10000) {
        out += char16_t(0xD800 + ((u - 0x10000) >> 10));
        out += char16_t(0xDC00 + ((u - 0x10000) & 0x3FF));
      } else {
        out += char16_t(u);
      }
    }
    return out;
  }
  static std::string utf8(std::u16string_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      uint32_t u = units[i];
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size()) {
        u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
      }
      if (u < 0x80) {
        out += char(u);
      } else if (u < 0x800) {
        out += {char(0xC0 | (u >> 6)), char(0x80 | (u & 0x3F))};
      } else if (u < 0x10000) {
        out += {char(0xE0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
      } else {
        out += {char(0xF0 | (u >> 18)), char(0x80 | ((u >> 12) & 0x3F)),
                char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
      }
    }
    return out;
  }
};

// The binary form read into the column form's JSON shape, every column spelt out per track
// (as columnsSpelt does for the JSON): {"mtime","sawPlays","n","cols","groups":{"i","k","t"}}.
json binaryAsColumns(std::string_view bytes) {
  BinaryReader r{bytes};
  EXPECT_EQ(bytes.substr(0, 4), serato::kLibraryBinaryMagic);
  r.at = 4;
  const std::size_t n = r.u32();
  const uint64_t bits = r.le(8);
  double mtime;
  std::memcpy(&mtime, &bits, 8);
  json doc = {{"mtime", mtime}, {"sawPlays", r.le(1) == 1}, {"n", n}, {"cols", json::object()}};
  const auto count = r.le(1);
  for (uint64_t c = 0; c < count && r.ok; ++c) {
    if (!r.need(4)) break;
    const std::string tag(bytes.substr(r.at, 4));
    r.at += 4;
    const auto kind = r.le(1);
    const int width = static_cast<int>(r.le(1));
    json values = json::array();
    if (kind == 0) {
      for (std::size_t k = 0; k < n && r.ok; ++k) {
        const uint64_t raw = r.le(width);
        if (width == 8) {
          double v;
          std::memcpy(&v, &raw, 8);
          values.push_back(std::isnan(v) ? json() : json(static_cast<int64_t>(v)));
        } else {
          const int shift = 64 - 8 * width;
          const auto v = static_cast<int64_t>(raw << shift) >> shift;  // sign-extended
          values.push_back(v == -(int64_t{1} << (8 * width - 1)) ? json() : json(v));
        }
      }
    } else if (kind == 1) {
      std::vector<uint32_t> none(r.u32());
      for (auto& k : none) k = r.u32();
      const auto texts = r.texts(n);
      for (const auto& t : texts) values.push_back(t);
      for (uint32_t k : none) {
        EXPECT_EQ(texts.at(k), "");
        values.at(k) = json();
      }
    } else {
      EXPECT_EQ(kind, 2u);
      const auto d = r.texts(r.u32());
      for (long at : r.indexes(n)) values.push_back(at < 0 ? json() : json(d.at(std::size_t(at))));
    }
    doc["cols"][tag] = values;
  }
  const auto keys = r.texts(r.u32());
  json groups = {{"i", r.indexes(n)}, {"k", keys}, {"t", json::object()}};
  std::vector<uint32_t> tracks(r.u32());
  for (auto& k : tracks) k = r.u32();
  const auto names = r.texts(tracks.size());
  for (std::size_t k = 0; k < names.size(); ++k) groups["t"][std::to_string(tracks[k])] = names[k];
  doc["groups"] = groups;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.at, bytes.size()) << "bytes after the songs";
  return doc;
}

// The column form with every column spelt out per track and the songs' indexes as numbers.
json columnsSpelt(const std::string& text) {
  json doc = json::parse(text);
  const auto n = doc["n"].get<std::size_t>();
  for (auto& [tag, column] : doc["cols"].items()) {
    if (!column.is_object()) continue;
    json values = json::array();
    for (long at : indexesOf(column["i"].get<std::string>(), n, column["d"].size())) {
      values.push_back(at < 0 ? json() : column["d"].at(std::size_t(at)));
    }
    column = values;
  }
  auto& g = doc["groups"];
  g["i"] = indexesOf(g["i"].get<std::string>(), n, g["k"].size());
  return doc;
}

// The binary form carries what the column form does, value for value, on the pinned fixture
// (every path of the column form) and on texts that need escapes, characters past the BMP,
// empty texts, nulls, numbers of every width and tracks named by their files.
TEST(Library, BinaryFormReadsBackAsTheColumnForm) {
  Bytes odd = kVersion;
  const std::string titles[] = {"Für \"Immer\"", "back\\slash\nline", "😀 Emoji 𝄞", "", "Plain"};
  for (int k = 0; k < 300; ++k) {
    Bytes fields = concat({chunk("pfil", text("dir/Artist - Name " + std::to_string(k) + ".mp3")),
                           chunk("tgen", text(k % 4 ? "Hip-Hop" : "Électro"))});
    if (k % 5 != 3) fields = concat({fields, chunk("tsng", text(titles[k % 5]))});
    if (k % 7) fields = concat({fields, chunk("tart", text(k % 2 ? "Ärtist ✓" : "B"))});
    // Mostly distinct, some missing: a column of one text per track, with nones.
    if (k % 5) fields = concat({fields, chunk("tlen", text("0" + std::to_string(k) + ":00"))});
    // Play counts from none to past 32 bits: every width of the numbers.
    if (k % 3) {
      const uint64_t plays = k < 100 ? k : k < 200 ? 1000 * k : uint64_t{1} << (k % 40);
      Bytes v(8);
      for (int b = 0; b < 8; ++b) v[b] = static_cast<unsigned char>(plays >> (8 * (7 - b)));
      fields = concat({fields, chunk("utpc", v)});
    }
    const Bytes t = chunk("otrk", fields);
    odd.insert(odd.end(), t.begin(), t.end());
  }
  TempHome home;
  fixture::HomeOptions options;
  options.tracks = 12000;
  options.master = false;
  options.historyDatabase = false;
  options.sessionFiles = 0;
  options.seed = 7;
  fixture::writeHome(home.path(), options);
  const auto files = SeratoFiles::forCurrentUser();
  const auto read = serato::FileBytes::read(files.libraryFile());
  ASSERT_TRUE(read);
  const Bytes fixtureFile(read->bytes().begin(), read->bytes().end());
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {{"escapes and widths", odd}, {"fixture", fixtureFile}, {"empty", kVersion}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text, bytes;
    serato::decodeLibraryColumns(c.file, 1'700'000'000.25, text);
    const auto stats = serato::encodeLibraryBinary(c.file, 1'700'000'000.25, bytes);
    EXPECT_TRUE(stats.complete);
    EXPECT_EQ(binaryAsColumns(bytes), columnsSpelt(text));
  }
  // What the program reads from the home is the same as from the bytes.
  const auto doc = files.libraryColumnsBinary();
  ASSERT_TRUE(doc);
  std::string bytes;
  serato::encodeLibraryBinary(fixtureFile, doc->mtime, bytes);
  EXPECT_EQ(doc->json, bytes);
}

TEST(Library, Tracks) {
  struct Case {
    const char* name;
    Bytes file;
    const char* tracks;  // expected "tracks" array
    bool sawPlays;
  };
  const Case cases[] = {
      {"shorter than a chunk header", {'v', 'r', 's'}, "[]", false},
      {"text fields, NULs trimmed",
       concat(
           {kVersion,
            chunk("otrk", concat({chunk("tsng", concat({text("Song"), {0, 0}})),
                                  chunk("tart", text("Ártist")), chunk("tbpm", text("120.27")),
                                  chunk("tkey", text("4A")), chunk("tlen", text("04:10.17"))}))}),
       R"([{"tsng":"Song","tart":"Ártist","tbpm":"120.27","tkey":"4A","tlen":"04:10.17"}])", false},
      {"pfil keeps its last component",
       concat({chunk("otrk", chunk("pfil", text("Users/dj/Music/a b.mp3"))),
               chunk("otrk", chunk("pfil", text("bare.mp3"))),
               chunk("otrk", chunk("pfil", text("dir/")))}),
       R"([{"pfil":"a b.mp3"},{"pfil":"bare.mp3"},{"pfil":""}])", false},
      {"integers and flags",
       chunk("otrk", concat({chunk("utpc", {0, 0, 0, 0x2A}), chunk("uadd", {}), chunk("bmis", {1}),
                             chunk("bply", {})})),
       R"([{"utpc":42,"uadd":0,"bmis":1}])", true},
      {"8-byte values: only a set top bit is negative",
       chunk("otrk", concat({chunk("utpc", {0xFF, 0xFF, 0xFF, 0xFF}),
                             chunk("uadd", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})})),
       R"([{"utpc":4294967295,"uadd":-2}])", true},
      {"later field wins",
       chunk("otrk", concat({chunk("tsng", text("First")), chunk("tsng", text("Second"))})),
       R"([{"tsng":"Second"}])", false},
      {"unknown and non-ASCII tags skipped",
       chunk("otrk", concat({chunk("ttyp", text("mp3")), chunk("\xE9\xE9\xE9\xE9", text("x")),
                             chunk("tgen", text("House"))})),
       R"([{"tgen":"House"}])", false},
      {"undecodable text is empty",
       chunk("otrk", concat({chunk("tsng", {0xD8, 0x00}), chunk("tart", {0, 'a', 0})})),
       R"([{"tsng":"","tart":""}])", false},
      {"beyond ASCII: accents, CJK and a character beyond U+FFFF",
       chunk("otrk", concat({chunk("tsng", text("Café 夜 \xF0\x9F\x8E\xA7")),
                             chunk("tart", text("Beyoncé"))})),
       R"([{"tsng":"Café 夜 \ud83c\udfa7","tart":"Beyoncé"}])", false},
      {"JSON escaping", chunk("otrk", chunk("tsng", text("a\"b\\c\nd\x01"))),
       R"([{"tsng":"a\"b\\c\nd\u0001"}])", false},
      {"otrk shorter than a field is an empty track", chunk("otrk", {1, 2, 3}), "[{}]", false},
      {"a damaged field ends only its track",
       concat({chunk("otrk", concat({chunk("tsng", text("Kept")),
                                     Bytes{'t', 'a', 'r', 't', 0, 0, 0, 99, 0, 'x'}})),
               chunk("otrk", chunk("tsng", text("Next")))}),
       R"([{"tsng":"Kept"},{"tsng":"Next"}])", false},
      {"a chunk past the end stops the walk",
       concat({chunk("otrk", chunk("tsng", text("One"))),
               Bytes{'o', 't', 'r', 'k', 0, 0, 1, 0, 1, 2}}),
       R"([{"tsng":"One"}])", false},
      {"repeated values, and a track without them",
       concat({chunk("otrk", concat({chunk("tgen", text("House")), chunk("tkey", text("8A"))})),
               chunk("otrk", chunk("tkey", text("8A"))),
               chunk("otrk", concat({chunk("tgen", text("House")), chunk("tkey", text("8A"))}))}),
       R"([{"tgen":"House","tkey":"8A"},{"tkey":"8A"},{"tgen":"House","tkey":"8A"}])", false},
      {"other top-level chunks skipped",
       concat({chunk("osrt", chunk("tsng", text("no"))), chunk("otrk", {})}), "[{}]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = decode(c.file);
    EXPECT_EQ(doc["tracks"], json::parse(c.tracks));
    EXPECT_EQ(doc["sawPlays"], c.sawPlays);
    EXPECT_EQ(doc["mtime"], 5);
    EXPECT_EQ(doc.size(), 3u);
    // The column form the page is sent carries the same library.
    EXPECT_EQ(columnsAsDocument(c.file), doc);
  }
}

TEST(Library, ReadsTheFileWithItsExactTime) {
  TempHome home;
  auto files = SeratoFiles::forCurrentUser();
  EXPECT_EQ(files.base, home.serato());
  EXPECT_FALSE(files.libraryJSON());  // missing
  writeFile(files.libraryFile(), concat({kVersion, chunk("otrk", chunk("tsng", text("Song")))}));
  setModified(files.libraryFile(), 1'700'000'000.5);
  auto doc = files.libraryJSON();
  ASSERT_TRUE(doc);
  // The document carries the exact time, so a page holding a rounded one is sent it again.
  EXPECT_EQ(doc->mtime, 1'700'000'000.5);
  EXPECT_EQ(doc->json, R"({"mtime":1700000000.5,"tracks":[{"tsng":"Song"}],"sawPlays":false})");
  ASSERT_EQ(doc->stamp.files.size(), 1u);
  EXPECT_EQ(doc->stamp.files[0].second, SeratoFiles::stamp(files.libraryFile()));
  EXPECT_EQ(SeratoFiles::modificationTime(files.libraryFile()), 1'700'000'001.0);  // halves away
  EXPECT_FALSE(SeratoFiles::modificationTime(home.path() / "missing"));
  EXPECT_FALSE(SeratoFiles::stamp(home.path() / "missing"));
  EXPECT_FALSE(SeratoFiles::stamp(home.path()));  // a folder
}

// A library read in the middle of Serato's rewrite is not delivered: the caller reads again.
TEST(Library, IncompleteFileIsNotDelivered) {
  TempHome home;
  auto files = SeratoFiles::forCurrentUser();
  const Bytes track = chunk("otrk", chunk("tsng", text("Song")));
  struct Case {
    const char* name;
    Bytes file;
    bool delivered;
  };
  const Case cases[] = {
      {"whole", concat({kVersion, track, track}), true},
      {"only the version chunk", kVersion, true},
      {"empty: truncated for the rewrite", {}, false},
      {"last track cut off", concat({kVersion, track, Bytes(track.begin(), track.end() - 3)}),
       false},
      {"a chunk header cut off", concat({kVersion, track, Bytes{'o', 't', 'r'}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(files.libraryFile(), c.file);
    EXPECT_EQ(files.libraryJSON().has_value(), c.delivered);
    std::string out;
    EXPECT_EQ(serato::decodeLibrary(c.file, 0, out).complete, c.delivered || c.file.empty());
  }
}

// The change test: two versions written within the same second round to the same time, but
// their stamps differ.
TEST(Library, StampTellsRewritesWithinOneSecondApart) {
  TempHome home;
  auto files = SeratoFiles::forCurrentUser();
  writeFile(files.libraryFile(), chunk("otrk", chunk("tsng", text("Partial"))));
  setModified(files.libraryFile(), 1'700'000'000.1);
  auto first = SeratoFiles::stamp(files.libraryFile());
  writeFile(files.libraryFile(), chunk("otrk", chunk("tsng", text("Finished"))));
  setModified(files.libraryFile(), 1'700'000'000.4);
  auto second = SeratoFiles::stamp(files.libraryFile());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->size + 2, second->size);
  EXPECT_EQ(second->seconds, 1'700'000'000);
  EXPECT_NEAR(static_cast<double>(second->nanoseconds), 4e8, 1e3);
  EXPECT_EQ(SeratoFiles::modificationTime(files.libraryFile()), 1'700'000'000.0);
}

TEST(Library, RealFiles) {
  struct Case {
    const char* file;
    std::size_t tracks;
    bool sawPlays;
  };
  const Case cases[] = {
      {"Holzhaus__triseratops/tests/data/library/usb_drive/_Serato_/database V2", 4, false},
      {"TobiasJacob__seratolibraryparser/database V2", 3224, false},
      {"mookiejones__serato_js/_Serato_/database V2", 5562, true},
      {"hailglez2022__252/_Serato_/database V2", 149, true},
      {"bvandercar-vt__serato-tools/test/data/database_v2_test.bin", 4, true},
  };
  if (!requireSamples()) return;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes bytes = readSample(c.file);
    ASSERT_FALSE(bytes.empty());
    std::string out;
    auto stats = serato::decodeLibrary(bytes, 1, out);
    json doc = json::parse(out);
    EXPECT_EQ(stats.tracks, c.tracks);
    EXPECT_EQ(doc["tracks"].size(), c.tracks);
    EXPECT_EQ(doc["sawPlays"], c.sawPlays);
    EXPECT_EQ(columnsAsDocument(bytes, 1), doc);
    // Every track has a file name without folders, and text fields are strings.
    for (const auto& track : doc["tracks"]) {
      ASSERT_TRUE(track.contains("pfil"));
      EXPECT_EQ(track["pfil"].get<std::string>().find('/'), std::string::npos);
      if (track.contains("tsng")) {
        EXPECT_TRUE(track["tsng"].is_string());
      }
    }
  }
}

}  // namespace
}  // namespace vantrel
