#pragma once

#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace vantrel::SeratoDB {

// The discovery cache: the last walk of Serato's folders and when it ended, kept for 600 s of
// the clock's monotonic time. The program holds one for its whole run (its services); a test
// makes its own, so no walk carries over from one to the next.
class DatabaseDiscovery {
 public:
  // SQLite files below Serato's two folders, newest first: the cached list while it is fresh,
  // else a new walk. One caller walks at a time; others wait for its list.
  std::vector<std::filesystem::path> find();

 private:
  std::mutex mutex_;
  bool walked_ = false;
  double lastWalk_ = 0;  // clock().monotonic() at the end of the last walk
  std::vector<std::filesystem::path> found_;
};

// SQLite files below Serato's two folders, newest first, through `discovery`'s cache.
std::vector<std::filesystem::path> findDatabases(DatabaseDiscovery& discovery);
bool isSQLiteFile(const std::filesystem::path& file);
// The folder diagnostics text (" ¶ "-joined lines). A requested stop ends it between
// databases and tables, with the text so far.
std::string diagnostics(DatabaseDiscovery& discovery, const std::stop_token& stop = {},
                        const std::vector<std::filesystem::path>& extraFolders = {});

}  // namespace vantrel::SeratoDB
