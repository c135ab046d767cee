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

// The inputs of the table of cases both sides' rules are held to (tests/songs/song_cases.json):
// each title with each credit, as the file gives them, with their versions and file names.
std::vector<std::string> tableInputs(const json& table, const char* list) {
  std::vector<std::string> out;
  for (const json& c : table.value(list, json::array())) out.push_back(c[0].get<std::string>());
  return out;
}

TEST(SongGroups, TheReaderGroupsEveryTrackAsThePageDoes) {
  std::ifstream in(VANTREL_SOURCE_DIR "/tests/songs/song_cases.json");
  const json table = json::parse(in, nullptr, false);
  ASSERT_TRUE(table.is_object()) << "tests/songs/song_cases.json";
  // Tags the file does not have, and a title past the 4000 units the core title is cut to.
  std::vector<std::string> titles = tableInputs(table, "coreTitle");
  titles.insert(titles.end(), {"<none>", std::string(4100, 'a') + " b"});
  std::vector<std::string> artists = tableInputs(table, "allArtists");
  artists.push_back("<none>");
  Bytes file = encode::chunk("vrsn", encode::text("2.0/Serato Scratch LIVE Database"));
  auto append = [&](const Bytes& b) { file.insert(file.end(), b.begin(), b.end()); };
  for (const auto& t : titles) {
    for (const auto& a : artists) append(track(t, a, a + " - " + t + ".mp3"));
  }
  for (const json& song : table.value("songs", json::array())) {
    for (const json& v : song["tracks"]) {
      append(track(v[0].get<std::string>(), v[1].get<std::string>(), "v.mp3"));
    }
  }
  // No title: the file name, without an extension of two to four letters or digits, or nothing.
  for (const std::string& f : tableInputs(table, "fileTitle")) {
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
