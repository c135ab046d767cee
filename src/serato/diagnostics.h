#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::SeratoDB {

// SQLite files below Serato's two folders, newest first; the walk is cached for 600 s.
std::vector<std::filesystem::path> findDatabases();
// Forgets the last walk, so the next findDatabases walks again (tests, a new home folder).
void resetDatabaseDiscovery();
bool isSQLiteFile(const std::filesystem::path& file);
// The folder diagnostics text (" ¶ "-joined lines).
std::string diagnostics();

}  // namespace vantrel::SeratoDB
