#pragma once

// Shared helpers for the reader tests: the real sample files and Serato's history_entry and
// asset tables. The temporary home and file writers come from support/.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fixture/encode.h"
#include "fixture/fixture.h"
#include "support/samples.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"
#include "support/within.h"

namespace vantrel::testing {

namespace fs = std::filesystem;

// The bytes of one sample file (empty when it cannot be read).
inline encode::Bytes readSample(const fs::path& relative) {
  std::ifstream in(samples() / relative, std::ios::binary);
  return encode::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Indexes as the page reads their text (a distinct column's, the songs' grouping): two base-91
// digits per track (three past 91 * 91 values), "#" to "~" without the backslash, spaces for
// none.
inline std::vector<long> indexesOf(const std::string& text, std::size_t n, std::size_t values) {
  const std::size_t width = values <= 91 * 91 ? 2 : 3;
  EXPECT_EQ(text.size(), n * width);
  std::vector<long> out;
  for (std::size_t p = 0; p + width <= text.size(); p += width) {
    long v = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const char c = text[p + k];
      if (c == ' ') {
        v = -1;
        continue;
      }
      EXPECT_TRUE(c >= '#' && c <= '~' && c != '\\') << int(c);
      v = v * 91 + (c < '\\' ? c - '#' : c - '#' - 1);
    }
    out.push_back(v);
  }
  return out;
}

// history_entry and asset with the columns of Serato DJ 4's master.sqlite.
inline const std::string kMasterSchema =
    fixture::masterTableSql("history_entry") + fixture::masterTableSql("asset");

// Every entry below a folder with its kind, size and modification time to the nanosecond, read
// without opening anything: what a reader must leave exactly as it was.
using Listing = std::map<std::string, std::tuple<unsigned, long long, long long, long long>>;
inline Listing listing(const fs::path& folder) {
  Listing out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    out[fs::relative(it->path(), folder).string()] = {
        st.st_mode, static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_nsec)};
  }
  return out;
}

}  // namespace vantrel::testing
