// The library from every drive: the home's _Serato_ and each external drive's, in one document.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers.h"
#include "serato/diagnostics.h"
#include "serato/files.h"
#include "serato/library.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using encode::Bytes;
using encode::chunk;
using encode::concat;
using encode::text;
using nlohmann::json;

const Bytes kVersion = chunk("vrsn", text("2.0/Serato Scratch LIVE Database"));

// A database V2 whose tracks are titled `titles`, each file at `folder` + title + ".mp3".
Bytes library(const std::vector<std::string>& titles, const std::string& folder) {
  Bytes out = kVersion;
  for (const auto& title : titles) {
    const Bytes track = chunk(
        "otrk", concat({chunk("tsng", text(title)), chunk("pfil", text(folder + title + ".mp3"))}));
    out.insert(out.end(), track.begin(), track.end());
  }
  return out;
}

// The bytes cut off inside the last track, as a write that never finished leaves them.
Bytes cutShort(Bytes bytes) {
  bytes.resize(bytes.size() - 3);
  return bytes;
}

// The titles of the library document, in order; "none" when there is no document.
std::vector<std::string> titles(const std::optional<LibraryDocument>& doc) {
  if (!doc) return {"none"};
  const json parsed = json::parse(doc->json);
  std::vector<std::string> out;
  for (const auto& track : parsed["tracks"]) out.push_back(track["tsng"]);
  return out;
}

// The column form's titles, the same way.
std::vector<std::string> columnTitles(const std::optional<LibraryDocument>& doc) {
  if (!doc) return {"none"};
  const json cols = json::parse(doc->json);
  std::vector<std::string> out;
  const json& tsng = cols["cols"]["tsng"];
  for (const auto& title : tsng) out.push_back(title);
  EXPECT_EQ(out.size(), cols["n"].get<std::size_t>());
  return out;
}

TEST(Drives, EveryDrivesLibraryJoinsTheHomes) {
  struct Case {
    const char* name;
    void (*setUp)(const TempHome&);
    std::vector<std::string> titles;        // of the merged library, in order
    std::vector<std::string> drives;        // the sources after the home's, by drive name
    std::vector<std::string> leftOut = {};  // the drives whose file is cut short and left out
  };
  const Case cases[] = {
      {"home only, no drives",
       [](const TempHome& h) {
         writeFile(h.serato() / "database V2", library({"H1"}, "Users/dj/Music/"));
       },
       {"H1"},
       {}},
      {"one USB drive, paths relative to it, no home library",
       [](const TempHome& h) {
         writeFile(h.drives() / "USB" / "_Serato_" / "database V2", library({"U1", "U2"}, ""));
       },
       {"U1", "U2"},
       {"USB"}},
      {"two drives and the home: the home first, the drives by name",
       [](const TempHome& h) {
         writeFile(h.drives() / "ZED" / "_Serato_" / "database V2", library({"Z1"}, "Music/"));
         writeFile(h.serato() / "database V2", library({"H1", "H2"}, "Users/dj/Music/"));
         writeFile(h.drives() / "ALPHA" / "_Serato_" / "database V2", library({"A1"}, ""));
       },
       {"H1", "H2", "A1", "Z1"},
       {"ALPHA", "ZED"}},
      {"a drive whose _Serato_ has no database V2 adds nothing",
       [](const TempHome& h) {
         writeFile(h.serato() / "database V2", library({"H1"}, ""));
         fs::create_directories(h.drives() / "EMPTY" / "_Serato_" / "Subcrates");
         fs::create_directories(h.drives() / "NO SERATO" / "Music");
       },
       {"H1"},
       {"EMPTY"}},
      {"a FIFO as a drive's database V2 is passed over, never opened to block",
       [](const TempHome& h) {
         writeFile(h.serato() / "database V2", library({"H1"}, ""));
         fs::create_directories(h.drives() / "FIFO" / "_Serato_");
         ASSERT_EQ(mkfifo((h.drives() / "FIFO" / "_Serato_" / "database V2").c_str(), 0600), 0);
       },
       {"H1"},
       {"FIFO"}},
      {"links out of the drive roots are not followed",
       [](const TempHome& h) {
         writeFile(h.path() / "elsewhere" / "_Serato_" / "database V2", library({"X1"}, ""));
         fs::create_directories(h.drives() / "LINKED");
         fs::create_symlink(h.path() / "elsewhere" / "_Serato_",
                            h.drives() / "LINKED" / "_Serato_");
         fs::create_directory_symlink(h.path() / "elsewhere", h.drives() / "LINK");
       },
       {"none"},
       {}},
      {"the home's own folder reached again as a drive is read once",
       [](const TempHome& h) {
         writeFile(h.serato() / "database V2", library({"H1"}, ""));
         fs::create_directories(h.drives());
         // A bind mount would show it so; a hard link of a folder cannot be made, a second
         // root listing the home's Music folder does the same.
         setenv("VANTREL_DRIVE_ROOTS", (h.drives().string() + ":" + h.path().string()).c_str(), 1);
         fs::rename(h.path() / "Music", h.drives() / "Music");
         fs::create_directory_symlink(h.drives() / "Music", h.path() / "Music");
       },
       {"H1"},
       {}},
      {"a damaged USB drive is left out; the home and the other drive stay",
       [](const TempHome& h) {
         writeFile(h.serato() / "database V2", library({"H1"}, ""));
         writeFile(h.drives() / "USB" / "_Serato_" / "database V2", cutShort(library({"U1"}, "")));
         writeFile(h.drives() / "ZED" / "_Serato_" / "database V2", library({"Z1"}, ""));
       },
       {"H1", "Z1"},
       {"USB", "ZED"},
       {"USB"}},
      {"an empty drive's file is left out too",
       [](const TempHome& h) {
         writeFile(h.serato() / "database V2", library({"H1"}, ""));
         writeFile(h.drives() / "USB" / "_Serato_" / "database V2", {});
       },
       {"H1"},
       {"USB"},
       {"USB"}},
      {"the home's own file cut short: nothing is left out, the library is unfinished",
       [](const TempHome& h) {
         writeFile(h.serato() / "database V2", cutShort(library({"H1"}, "")));
         writeFile(h.drives() / "A" / "_Serato_" / "database V2", cutShort(library({"A1"}, "")));
         writeFile(h.drives() / "B" / "_Serato_" / "database V2", library({"B1"}, ""));
       },
       {"none"},
       {"A", "B"}},
      {"the only file, a drive's, cut short: nothing left to show, unfinished",
       [](const TempHome& h) {
         writeFile(h.drives() / "USB" / "_Serato_" / "database V2", cutShort(library({"U1"}, "")));
       },
       {"none"},
       {"USB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.setUp(home);
    SeratoFiles files = SeratoFiles::forCurrentUser();
    const auto sources = files.librarySources();
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.front(), (LibrarySource{home.serato(), {}}));
    std::vector<std::string> drives;
    for (std::size_t i = 1; i < sources.size(); ++i) {
      drives.push_back(sources[i].root.filename().string());
      EXPECT_EQ(sources[i].folder, sources[i].root / "_Serato_");
    }
    EXPECT_EQ(drives, c.drives);
    // What the bridge does once a read was incomplete and nothing changed by the next pass.
    LeftOutFiles leftOut;
    if (const auto stamp = files.libraryStamp()) leftOut = files.unfinishedDriveFiles(*stamp);
    std::vector<std::string> leftOutDrives;
    for (const auto& cut : leftOut) {
      leftOutDrives.push_back(cut.first.parent_path().parent_path().filename().string());
    }
    EXPECT_EQ(leftOutDrives, c.leftOut);
    EXPECT_EQ(titles(files.libraryJSON(leftOut)), c.titles);
    EXPECT_EQ(columnTitles(files.libraryColumnsJSON(leftOut)), c.titles);
    if (!leftOut.empty()) {
      EXPECT_FALSE(files.libraryColumnsJSON());  // not without the second look
    }
  }
}

TEST(Drives, TheChangeTestCoversEveryDriveComingAndGoing) {
  TempHome home;
  writeFile(home.serato() / "database V2", library({"H1"}, ""));
  setModified(home.serato() / "database V2", 1'700'000'000.5);
  SeratoFiles files = SeratoFiles::forCurrentUser();
  const auto homeOnly = files.libraryColumnsJSON();
  ASSERT_TRUE(homeOnly);
  // One file: its own exact time, as ever.
  EXPECT_EQ(homeOnly->mtime, 1'700'000'000.5);

  const fs::path usb = home.drives() / "USB" / "_Serato_" / "database V2";
  writeFile(usb, library({"U1"}, ""));
  setModified(usb, 1'600'000'000.25);
  const auto plugged = files.libraryColumnsJSON();
  ASSERT_TRUE(plugged);
  EXPECT_EQ(columnTitles(plugged), (std::vector<std::string>{"H1", "U1"}));
  EXPECT_NE(plugged->stamp, homeOnly->stamp);
  EXPECT_EQ(plugged->stamp, files.libraryStamp());
  // Another time, with the newest file's second and a fraction, that survives its JSON text.
  EXPECT_NE(plugged->mtime, homeOnly->mtime);
  EXPECT_EQ(std::floor(plugged->mtime), 1'700'000'000);
  EXPECT_NE(plugged->mtime, std::floor(plugged->mtime));
  EXPECT_EQ(json::parse(plugged->json)["mtime"].get<double>(), plugged->mtime);
  EXPECT_TRUE(plugged->stamp.exact());

  // The same drive's file rewritten (same size, another time), then the drive taken out.
  setModified(usb, 1'600'000'000.75);
  EXPECT_NE(files.libraryStamp(), plugged->stamp);
  EXPECT_NE(files.libraryColumnsJSON()->mtime, plugged->mtime);
  fs::remove_all(home.drives() / "USB");
  const auto removed = files.libraryColumnsJSON();
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->json, homeOnly->json);
  EXPECT_EQ(removed->stamp, homeOnly->stamp);

  // A drive's file cut short (being written) leaves the whole library incomplete.
  Bytes cut = library({"U1"}, "");
  cut.resize(cut.size() - 3);
  writeFile(usb, cut);
  EXPECT_FALSE(files.libraryColumnsJSON());
  EXPECT_FALSE(files.libraryJSON());
  // A file system that keeps whole seconds (FAT) gives no exact time.
  writeFile(usb, library({"U1"}, ""));
  setModified(usb, 1'600'000'000);
  EXPECT_FALSE(files.libraryStamp()->exact());
}

TEST(Drives, ExtraFoldersFromTheSettings) {
  TempHome home;
  writeFile(home.path() / "disk" / "_Serato_" / "database V2", library({"D1"}, ""));
  writeFile(home.path() / "other" / "_Serato_" / "database V2", library({"O1"}, ""));
  SeratoFiles files = SeratoFiles::forCurrentUser();
  // The drive, or its _Serato_ itself; a relative path, a missing folder and a repeat count
  // for nothing.
  files.extraFolders = {home.path() / "disk", "relative/disk", home.path() / "missing",
                        home.path() / "other" / "_Serato_", home.path() / "disk" / ""};
  const auto sources = files.librarySources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[1], (LibrarySource{home.path() / "disk" / "_Serato_", home.path() / "disk"}));
  EXPECT_EQ(sources[2], (LibrarySource{home.path() / "other" / "_Serato_", home.path() / "other"}));
  EXPECT_EQ(columnTitles(files.libraryColumnsJSON()), (std::vector<std::string>{"D1", "O1"}));
}

TEST(Drives, DiagnosticsNameTheDrivesRead) {
  TempHome home;
  writeFile(home.serato() / "database V2", library({"H1"}, ""));
  writeFile(home.drives() / "USB" / "_Serato_" / "database V2", library({"U1"}, ""));
  fs::create_directories(home.drives() / "EMPTY" / "_Serato_");
  writeFile(home.drives() / "BAD" / "_Serato_" / "database V2", cutShort(library({"B1"}, "")));
  SeratoDB::DatabaseDiscovery discovery;
  const std::string text = SeratoDB::diagnostics(discovery);
  const std::string usb = (home.drives() / "USB").string();
  const std::string empty = (home.drives() / "EMPTY").string();
  const std::string bad = (home.drives() / "BAD").string();
  EXPECT_NE(text.find("LIBRARY DRIVES: " + bad + " (DATABASE V2 UNFINISHED, LEFT OUT), " + empty +
                      " (NO DATABASE V2), " + usb + " (DATABASE V2 SAVED "),
            std::string::npos)
      << text;
}

TEST(Drives, AHomeWithoutDrivesSaysNothingOfThem) {
  TempHome home;
  writeFile(home.serato() / "database V2", library({"H1"}, ""));
  SeratoDB::DatabaseDiscovery discovery;
  EXPECT_EQ(SeratoDB::diagnostics(discovery).find("DRIVES"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
