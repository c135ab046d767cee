#pragma once

// Where the on-air feed's text files are written: a folder of small text files that other
// programs (a stream program's text source) read while they change.

#include <string>
#include <utility>
#include <vector>

namespace vantrel {

class TextFileWriter {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;  // name in the folder, text

  virtual ~TextFileWriter() = default;
  // Writes each file into `folder` (made when missing), each replaced whole at once, so a reader
  // sees the old text or the new, never part of one. "" when every file was written; otherwise
  // why not, in the panel's words. One call at a time, from any one thread.
  virtual std::string write(const std::string& folder, const Files& files) = 0;
};

}  // namespace vantrel
