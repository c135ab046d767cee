#pragma once

// Where the page's index.html is: next to the program in the build tree (<dir>/page), or in
// <prefix>/share/vantrel/page when installed to <prefix>/bin.

#include <optional>
#include <string>

namespace vantrel {

// `programDir` is the folder holding the running program; `exists` tells whether a file exists.
std::optional<std::string> findPage(const std::string& programDir,
                                    bool (*exists)(const std::string& path));

// The running program's folder (from /proc/self/exe); empty when it cannot be read.
std::string programFolder();

}  // namespace vantrel
