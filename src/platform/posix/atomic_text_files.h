#pragma once

// The text files written as POSIX allows it to be atomic: a new file in the same folder, renamed
// over the old one.
//
// What is at a file's name decides: a regular file is replaced, nothing is made; anything else
// (a FIFO, a link, a folder, a device) is left as it is and that file not written, so a link
// never sends the text elsewhere and a FIFO never holds the writer up. Names are plain names in
// the folder (no "/", not "." or ".."). The new file is created exclusively and without
// following links, readable by all (the reader may be another program's sandbox).

#include "platform/text_files.h"

namespace vantrel {

class AtomicTextFiles final : public TextFileWriter {
 public:
  std::string write(const std::string& folder, const Files& files) override;
};

}  // namespace vantrel
