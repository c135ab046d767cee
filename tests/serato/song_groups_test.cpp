// The songs' grouping the column form carries must be the page's own: the page's script
// (page/logic.js, run by node through the page tests' harness) groups the same library without
// it, and both must give every track the same song and every song the same group key.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers.h"
#include "serato/library.h"

namespace vantrel::testing {
namespace {

using encode::Bytes;
using nlohmann::json;

// {"i": song per track, "k": group key per song} as the page groups the document by itself.
json pageGroups(const std::string& doc) {
  TempDir dir("vantrel-groups");
  const fs::path docFile = dir.path() / "doc.json", script = dir.path() / "groups.js";
  std::ofstream(docFile, std::ios::binary) << doc;
  std::ofstream(script) << "const { makePage } = require("
                        << json(VANTREL_SOURCE_DIR "/tests/page/harness.js")
                        << ");\n"
                           "const d = JSON.parse(require('fs').readFileSync("
                        << json(docFile.string())
                        << "));\n"
                           "delete d.groups;\n"
                           "const p = makePage();\n"
                           "p.window.__doc = d;\n"
                           "p.run('buildLibrary(__doc)');\n"
                           "process.stdout.write(p.run('(function () { var i = [], k = [], n = {};"
                           " var tsng = S.lib.cols.tsng || [];"
                           " for (var t = 0; t < S.lib.n; t++) i.push(-1);"
                           " S.entries.forEach(function (e, g) { k.push(e.gk);"
                           " e.copies.forEach(function (c) { i[c[2]] = g;"
                           " var own = tsng[c[2]]; if (!(typeof own === \"string\" && own.trim()))"
                           " n[c[2]] = c[0]; }); });"
                           " return JSON.stringify({ i: i, k: k, t: n }); })()'));\n";
  std::string out;
  if (FILE* p = popen(("node " + script.string()).c_str(), "r")) {
    char buf[1 << 14];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  EXPECT_FALSE(out.empty()) << "node gave nothing; the page tests need node";
  return json::parse(out.empty() ? "null" : out);
}

void expectSameGroups(const Bytes& file) {
  std::string doc;
  const auto stats = serato::decodeLibraryColumns(file, 1, doc);
  json native = json::parse(doc)["groups"];
  native["i"] = indexesOf(native["i"].get<std::string>(), stats.tracks, native["k"].size());
  const json page = pageGroups(doc);
  ASSERT_TRUE(page.is_object());
  ASSERT_EQ(native["i"].size(), stats.tracks);
  ASSERT_EQ(page["i"].size(), stats.tracks);
  ASSERT_EQ(native["k"].size(), page["k"].size());
  for (std::size_t g = 0; g < page["k"].size(); ++g) {
    EXPECT_EQ(native["k"][g], page["k"][g]) << "song " << g;
  }
  for (std::size_t t = 0; t < stats.tracks; ++t) {
    EXPECT_EQ(native["i"][t], page["i"][t]) << "track " << t;
  }
  // The names of the versions without a title of their own: their files' names, as the page
  // makes them.
  EXPECT_EQ(native["t"], page["t"]);
}

Bytes track(const std::string& title, const std::string& artist, const std::string& file) {
  using encode::chunk;
  using encode::text;
  Bytes fields;
  auto add = [&](const char* tag, const std::string& value) {
    Bytes f = chunk(tag, text(value));
    fields.insert(fields.end(), f.begin(), f.end());
  };
  if (title != "<none>") add("tsng", title);
  if (artist != "<none>") add("tart", artist);
  if (!file.empty()) add("pfil", file);
  return chunk("otrk", fields);
}

// Titles and credits the rules treat each in their own way: version tags in brackets and after
// dashes (with one to four words before the tag, every dash and white space the script knows),
// "feat." credits, other scripts, compatibility forms, case mappings that change length, texts
// that leave nothing, line breaks where a pattern's "." stops.
TEST(SongGroups, TheReaderGroupsEveryTrackAsThePageDoes) {
  const std::vector<std::string> titles = {
      "Work It (Clean)",
      "Work It (Dirty)",
      "Work It - Clean Intro",
      "Work It - 2011 Radio Edit",
      "Work It \xE2\x80\x93 Dirty",
      "Work It\xE2\x80\x94Intro",
      "Work It - Vol 2 - Clean",
      "Work-It - Clean",
      "Hey Ya! - Remixes",
      "Hey Ya - Remix's",
      "Song - a b c d Clean",
      "Song - a b c Clean",
      "Song -  Clean",
      "Song\t-\tClean",
      "Song - Clean\nmore",
      "Song - it's Clean)",
      "Song \xE2\x80\x94 Quick Hit",
      "Song\xC2\xA0- Clean",
      "Mas Que Nada (feat. The Black Eyed Peas)",
      "Crazy feat. Jay-Z",
      "Crazy ft Jay",
      "Crazy Feat Jay",
      "Crazy Featuring Jay",
      "Crazy featured",
      "Left Feet",
      "Crazy feat.\nJay",
      "Caf\xC3\xA9 Del Mar",
      "CAF\xC3\x89 del mar",
      "\xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C",
      "Stra\xC3\x9F"
      "e",
      "\xC4\xB0stanbul",
      "\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3",
      "\xE6\x9D\xB1\xE4\xBA\xAC (Clean)",
      "\xF0\x9F\x98\x80 Party",
      "Rock & Roll",
      "&",
      "(Intro)",
      "!!!",
      "   ",
      "<none>",
      "Song [Quick Hit] {Clean}",
      "Song (nested (deep) tag) End",
      "Song ) stray",
      "| |",
      "a|b (Clean)",
      "\xC3\x97\xC3\xB7",
      "Song\xE2\x80\x80With\xE3\x80\x80Spaces",
      "A\xE2\x80\x8B"
      "B",
      "\xEF\xBB\xBFSong\xEF\xBB\xBF",
      "Song\xE2\x80\xA8- Clean",
      "Song - Clean\xE2\x80\xA8",
      "x - y",
      "No\xCC\x81 Combining",
      "\xEF\xAC\x81re (Clean)",
      std::string(4100, 'a') + " b"};
  const std::vector<std::string> artists = {
      "Missy Elliott",
      "Nelly ft Justin Timberlake",
      "Nelly feat. Kelly Rowland",
      "Nelly Featuring X",
      "Nelly with Y",
      "Nelly vs Z",
      "Nelly x Z",
      "Nelly X Z",
      "Nelly & Kelly",
      "The Weeknd",
      "the the",
      "Beyonc\xC3\xA9",
      "AC/DC",
      "Earth, Wind & Fire",
      "Nelly feat.",
      "Nelly ft",
      "Nelly featuring",
      "Nelly vs.",
      "Nelly ft.Kelly",
      "\xEB\xB0\xA9\xED\x83\x84 feat. Halsey",
      "\xE6\x9D\xB1\xE4\xBA\xAC & Tokyo",
      "\xE6\x9D\xB1\xE4\xBA\xAC x",
      "\xE6\x9D\xB1\xE4\xBA\xAC",
      "DJ Kato x MC Rell",
      "Jay-Z",
      "Dr. Dre",
      "Florence + The Machine",
      "Simon and Garfunkel",
      "Nelly feat.\nKelly",
      "  Nelly  ",
      "",
      "!!!",
      "\xEF\xBC\xAE\xEF\xBD\x85\xEF\xBD\x8C\xEF\xBD\x8C\xEF\xBD\x99",
      "Sade; Other",
      "\xE6\x9D\xB1 / Slashes",
      "M\xC3\xB8",
      "featuring Only",
      "<none>",
      "\xE6\x9D\xB1 feat.\nKelly",
      "\xE6\x9D\xB1 and x"};
  Bytes file = encode::chunk("vrsn", encode::text("2.0/Serato Scratch LIVE Database"));
  auto append = [&](const Bytes& b) { file.insert(file.end(), b.begin(), b.end()); };
  for (const auto& t : titles) {
    for (const auto& a : artists) append(track(t, a, a + " - " + t + ".mp3"));
  }
  // No title: the file name, without an extension of two to four letters or digits, or nothing.
  for (const char* f : {"Music/Artist - Song.mp3", "noext", "a.b.flac", ".mp3", "Song.MP3",
                        "Song.mpeg4", "Song.m", "dir/"}) {
    append(track("<none>", "Nelly", f));
    append(track("", "Nelly", f));
  }
  expectSameGroups(file);
}

TEST(SongGroups, RealLibrariesAreGroupedAsThePageDoes) {
  if (!requireSamples()) return;
  for (const char* f :
       {"TobiasJacob__seratolibraryparser/database V2",
        "mookiejones__serato_js/_Serato_/database V2", "hailglez2022__252/_Serato_/database V2"}) {
    SCOPED_TRACE(f);
    expectSameGroups(readSample(f));
  }
}

}  // namespace
}  // namespace vantrel::testing
