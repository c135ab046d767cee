#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/atomic_text_files.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vantrel-text-XXXXXX").string();
    root_ = ::mkdtemp(templ.data());
  }
  void TearDown() override { fs::remove_all(root_); }
  // Everything in `folder` but the files named: no temporary file may stay behind.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root_;
  AtomicTextFiles writer_;
};

TEST_F(TextFiles, WritesAndReplacesByRename) {
  const fs::path folder = root_ / "obs/now";  // made when missing
  ASSERT_EQ(writer_.write(folder, {{"now-title.txt", "Get Low"}, {"now-artist.txt", "Lil Jon"}}),
            "");
  EXPECT_EQ(slurp(folder / "now-title.txt"), "Get Low");
  EXPECT_EQ(slurp(folder / "now-artist.txt"), "Lil Jon");
  struct stat before {};
  ASSERT_EQ(::stat((folder / "now-title.txt").c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0644u);

  ASSERT_EQ(writer_.write(folder, {{"now-title.txt", "Yeah!"}, {"now-artist.txt", ""}}), "");
  EXPECT_EQ(slurp(folder / "now-title.txt"), "Yeah!");
  EXPECT_EQ(slurp(folder / "now-artist.txt"), "");
  // A new file took the name: a reader holding the old one read it whole, never half of each.
  struct stat after {};
  ASSERT_EQ(::stat((folder / "now-title.txt").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names(folder), (std::vector<std::string>{"now-artist.txt", "now-title.txt"}));
}

TEST_F(TextFiles, LeavesWhatIsNotARegularFile) {
  const fs::path folder = root_ / "out";
  const fs::path elsewhere = root_ / "elsewhere.txt";
  fs::create_directories(folder / "a-folder.txt");
  std::ofstream(elsewhere) << "not yours";
  fs::create_symlink(elsewhere, folder / "link.txt");
  fs::create_symlink(root_ / "nowhere", folder / "dangling.txt");
  ASSERT_EQ(::mkfifo((folder / "fifo.txt").c_str(), 0600), 0);

  struct Case {
    const char* name;
    fs::file_type kept;
  };
  const Case cases[] = {{"fifo.txt", fs::file_type::fifo},
                        {"link.txt", fs::file_type::symlink},
                        {"dangling.txt", fs::file_type::symlink},
                        {"a-folder.txt", fs::file_type::directory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns (a FIFO with no reader would hold an open for writing), with the reason, and the
    // other file still written.
    const std::string why = writer_.write(folder, {{c.name, "Track"}, {"ok.txt", c.name}});
    EXPECT_NE(why.find("NOT A REGULAR FILE"), std::string::npos) << why;
    EXPECT_EQ(fs::symlink_status(folder / c.name).type(), c.kept);
    EXPECT_EQ(slurp(folder / "ok.txt"), c.name);
  }
  EXPECT_EQ(slurp(elsewhere), "not yours");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  EXPECT_EQ(names(folder), (std::vector<std::string>{"a-folder.txt", "dangling.txt", "fifo.txt",
                                                     "link.txt", "ok.txt"}));
}

TEST_F(TextFiles, RefusesNamesAndFoldersItCannotUse) {
  std::ofstream(root_ / "plain") << "x";
  EXPECT_NE(writer_.write((root_ / "plain").string(), {{"a.txt", "x"}}), "");
  EXPECT_NE(writer_.write((root_ / "plain/below").string(), {{"a.txt", "x"}}), "");
  for (const char* name : {"", ".", "..", "../escape.txt", "sub/a.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(writer_.write(root_.string(), {{name, "x"}}), "");
  }
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.txt"));
  EXPECT_EQ(names(root_), std::vector<std::string>{"plain"});
}

}  // namespace
}  // namespace vantrel
