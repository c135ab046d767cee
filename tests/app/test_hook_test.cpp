// Which folders the test hook takes scripts from: only the user's own, writable by nobody else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/gtk/test_hook.h"

namespace fs = std::filesystem;

namespace {

class HookFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-hook-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
  }
  void TearDown() override { fs::remove_all(work_); }

  fs::path work_;
};

fs::path folderWithMode(const fs::path& path, mode_t mode) {
  fs::create_directory(path);
  chmod(path.c_str(), mode);  // as given, whatever the umask
  return path;
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(HookFolderTest, TakesOnlyTheUsersOwnFolderThatNobodyElseCanWrite) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& work)> make;  // the folder to name, made in `work`
    const char* refusal;                                 // part of the reason; null: taken
  };
  const Case cases[] = {
      {"the user's own, for the user alone",
       [](const fs::path& w) { return folderWithMode(w / "hook", 0700); }, nullptr},
      {"the user's own, readable by others",
       [](const fs::path& w) { return folderWithMode(w / "hook", 0755); }, nullptr},
      {"writable by its group", [](const fs::path& w) { return folderWithMode(w / "hook", 0770); },
       "writable"},
      {"writable by others", [](const fs::path& w) { return folderWithMode(w / "hook", 0702); },
       "writable"},
      {"writable by anyone, sticky like /tmp",
       [](const fs::path& w) { return folderWithMode(w / "hook", 01777); }, "writable"},
      {"owned by another user",
       [](const fs::path& w) {
         // Root can give a folder away; anyone else is handed root's.
         if (geteuid() != 0) return fs::path("/usr");
         fs::path folder = folderWithMode(w / "hook", 0700);
         EXPECT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         return folder;
       },
       "another user"},
      {"a link to the user's own folder",
       [](const fs::path& w) {
         fs::create_directory_symlink(folderWithMode(w / "real", 0700), w / "hook");
         return w / "hook";
       },
       "a link"},
      {"a file",
       [](const fs::path& w) {
         std::ofstream(w / "hook") << "x";
         return w / "hook";
       },
       "not a folder"},
      {"a path through a file",
       [](const fs::path& w) {
         std::ofstream(w / "file") << "x";
         return w / "file/hook";
       },
       "cannot look at it"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = work_ / std::to_string(++row);
    fs::create_directory(work);
    const fs::path path = c.make(work);
    const mode_t before = modeOf(path);
    std::string why;
    const auto folder = vantrel::HookFolder::open(path.string(), why);
    if (c.refusal) {
      EXPECT_FALSE(folder);
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    } else {
      ASSERT_TRUE(folder) << why;
      struct stat held {};
      struct stat named {};
      ASSERT_EQ(fstat(folder->fd(), &held), 0);
      ASSERT_EQ(stat(path.c_str(), &named), 0);
      EXPECT_EQ(held.st_ino, named.st_ino);
    }
    // A folder that is there is only checked, never changed.
    EXPECT_EQ(modeOf(path), before);
  }
}

TEST_F(HookFolderTest, MakesAMissingFolderForTheUserAlone) {
  const mode_t mask = umask(0);  // the most open a process can ask for
  const fs::path path = work_ / "new/hook";
  std::string why;
  const auto folder = vantrel::HookFolder::open(path.string(), why);
  umask(mask);
  ASSERT_TRUE(folder) << why;
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(modeOf(path), 0700u);
}

}  // namespace
