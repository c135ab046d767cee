#include "onair/feed_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace vantrel::onair {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "vantrel-feed-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(FeedSettings, FolderRefusals) {
  TempFolder t;
  const fs::path home = t.path() / "home";
  fs::create_directories(home / "Music/_Serato_/Subcrates");
  fs::create_directories(home / "Library/Application Support/Serato/Library");
  fs::create_directories(home / "obs");
  fs::create_directories(t.path() / "drive/_Serato_");
  fs::create_directory_symlink(home / "Music/_Serato_", home / "obs/crates");
  fs::create_directory_symlink(home / "Library/Application Support", t.path() / "support");

  struct Case {
    std::string folder;
    bool allowed;
  };
  const Case cases[] = {
      {"", true},  // no text files
      {(home / "obs").string(), true},
      {(home / "obs/new/deeper").string(), true},  // made when first written
      {(home / "Music").string(), true},
      {"relative/folder", false},
      {(home / "Music/_Serato_").string(), false},
      {(home / "Music/_Serato_/Subcrates").string(), false},
      {(home / "Music/_SERATO_/new").string(), false},     // another letter case
      {(home / "obs/../Music/_Serato_").string(), false},  // climbs back in
      {(t.path() / "drive/_Serato_").string(), false},     // an external drive's
      {(home / "Library/Application Support/Serato").string(), false},
      {(home / "library/application support/serato/Library").string(), false},
      {(home / "obs/crates").string(), false},                  // a link into it
      {(home / "obs/crates/new").string(), false},              // below a link into it
      {(t.path() / "support/Serato/Library").string(), false},  // through a linked parent
      {(home / "obs/line\nbreak").string(), false},
      {std::string(2000, '/'), false},
      {"/tmp/\xff\xfe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(folderRefusal(c.folder, home).empty(), c.allowed) << folderRefusal(c.folder, home);
  }
}

TEST(FeedSettings, ValueBounds) {
  TempFolder t;
  struct Case {
    const char* name;
    void (*change)(FeedSettings&);
    bool owner;
    bool allowed;
  };
  const Case cases[] = {
      {"defaults", [](FeedSettings&) {}, false, true},
      {"port 1024", [](FeedSettings& s) { s.port = 1024; }, false, true},
      {"port 65535", [](FeedSettings& s) { s.port = 65535; }, false, true},
      {"port 80", [](FeedSettings& s) { s.port = 80; }, false, false},
      {"port 65536", [](FeedSettings& s) { s.port = 65536; }, false, false},
      {"port -1", [](FeedSettings& s) { s.port = -1; }, false, false},
      {"hold 3", [](FeedSettings& s) { s.hold = 3; }, false, true},
      {"hold 2.9", [](FeedSettings& s) { s.hold = 2.9; }, false, false},
      {"hold 61", [](FeedSettings& s) { s.hold = 61; }, false, false},
      {"hold NaN", [](FeedSettings& s) { s.hold = std::nan(""); }, false, false},
      {"blend 15", [](FeedSettings& s) { s.blendLimit = 15; }, false, true},
      {"blend 300", [](FeedSettings& s) { s.blendLimit = 300; }, false, true},
      {"blend 14", [](FeedSettings& s) { s.blendLimit = 14; }, false, false},
      {"blend infinite", [](FeedSettings& s) { s.blendLimit = INFINITY; }, false, false},
      {"network, owner", [](FeedSettings& s) { s.localNetwork = true; }, true, true},
      {"network, not the owner", [](FeedSettings& s) { s.localNetwork = true; }, false, false},
      {"template at the cap",
       [](FeedSettings& s) { s.textTemplate = std::string(kMaxTemplateBytes, 'x'); }, false, true},
      {"template past the cap",
       [](FeedSettings& s) { s.textTemplate = std::string(kMaxTemplateBytes + 1, 'x'); }, false,
       false},
      {"template of two lines", [](FeedSettings& s) { s.textTemplate = "{{title}}\n{{artist}}"; },
       false, false},
      {"template unclosed", [](FeedSettings& s) { s.textTemplate = "{{title"; }, false, false},
      {"template section unclosed", [](FeedSettings& s) { s.textTemplate = "{{#album}}x"; }, false,
       false},
      {"empty template", [](FeedSettings& s) { s.textTemplate = ""; }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedSettings s;
    c.change(s);
    EXPECT_EQ(refusal(s, c.owner, t.path()).empty(), c.allowed) << refusal(s, c.owner, t.path());
    // What the file holds is used only once made good, value by value.
    const FeedSettings kept = sanitized(s, c.owner, t.path());
    EXPECT_EQ(refusal(kept, c.owner, t.path()), "");
    if (c.allowed) {
      EXPECT_EQ(kept, s);
    }
  }
}

TEST(FeedSettings, SanitizedKeepsTheGoodValues) {
  TempFolder t;
  FeedSettings s;
  s.enabled = true;
  s.port = 22;
  s.hold = 5;
  s.blendLimit = 1000;
  s.localNetwork = true;
  s.folder = (t.path() / "Music/_Serato_").string();
  s.textTemplate = "{{artist}}: {{title}}";
  const FeedSettings kept = sanitized(s, false, t.path());
  EXPECT_TRUE(kept.enabled);
  EXPECT_EQ(kept.port, FeedSettings{}.port);
  EXPECT_EQ(kept.hold, 5);
  EXPECT_EQ(kept.blendLimit, FeedSettings{}.blendLimit);
  EXPECT_FALSE(kept.localNetwork);
  EXPECT_EQ(kept.folder, "");
  EXPECT_EQ(kept.textTemplate, "{{artist}}: {{title}}");
}

}  // namespace
}  // namespace vantrel::onair
