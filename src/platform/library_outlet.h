#pragma once

#include <memory>
#include <string>

namespace vantrel {

// Where the page's own worker fetches the library from: the document kept in the program's
// memory (never written to disk) for the page's own view. Callable from any thread.
class LibraryOutlet {
 public:
  virtual ~LibraryOutlet() = default;
  // Puts `doc` (the library in the binary form, serato::kLibraryBinaryMagic) out for the page in
  // place of any document put out before (whose address then answers nothing), and returns the
  // address the page fetches it at, relative to the page; empty when it cannot be put out.
  virtual std::string offer(std::shared_ptr<const std::string> doc) = 0;
};

}  // namespace vantrel
