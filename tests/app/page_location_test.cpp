#include "app/page_location.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/page_log.h"
#include "bridge/bridge.h"

namespace vantrel {
namespace {

std::set<std::string> gFiles;
bool inFiles(const std::string& path) { return gFiles.count(path) > 0; }

TEST(FindPage, BuildTreeThenInstalledLayout) {
  struct Case {
    const char* name;
    std::set<std::string> files;
    std::string programDir;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"build tree: next to the program",
       {"/b/src/app/page/index.html"},
       "/b/src/app",
       "/b/src/app/page/index.html"},
      {"installed: share/vantrel/page",
       {"/usr/share/vantrel/page/index.html"},
       "/usr/bin",
       "/usr/share/vantrel/page/index.html"},
      {"both: the one beside the program wins",
       {"/opt/bin/page/index.html", "/opt/share/vantrel/page/index.html"},
       "/opt/bin",
       "/opt/bin/page/index.html"},
      {"no page", {}, "/usr/bin", std::nullopt},
      {"unknown program folder", {"/page/index.html"}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gFiles = c.files;
    EXPECT_EQ(findPage(c.programDir, inFiles), c.expected);
  }
}

TEST(PageLog, OneLinePerScriptCutShort) {
  EXPECT_EQ(PageLog::line(12.5, "a\nb\rc"), "12.500 a\\nb\\rc\n");
  const std::string longScript(1000, 'x');
  const std::string line = PageLog::line(1, longScript);
  EXPECT_EQ(line, "1.000 " + std::string(600, 'x') + "…\n");
  // The page's carried storage holds the endpoint's key: the call is logged without it.
  EXPECT_EQ(PageLog::line(2, page::carryOver({{"vt.ai", "{\"key\":\"secret\"}"}})),
            "2.000 window.Dravio.carryOver(…)\n");
}

}  // namespace
}  // namespace vantrel
