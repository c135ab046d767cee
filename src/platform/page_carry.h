#pragma once

#include <map>
#include <optional>
#include <string>

namespace vantrel {

// What the page kept in its storage under its former address (a file URL), to be handed to the
// page under its present one exactly once: its settings, the similarity endpoint, the DJ's
// requests and the similarity answers.
class PageCarry {
 public:
  using Values = std::map<std::string, std::string>;  // storage key -> text, as the page wrote it

  virtual ~PageCarry() = default;
  // Any thread. The values still to hand over: none left (carried before, or the former storage
  // holds none of them) is empty; nothing when the former storage could not be read, so the next
  // start tries again.
  virtual std::optional<Values> values() = 0;
  // Main thread. The page has stored what values() gave (or there was nothing): never again.
  virtual void carried() = 0;
};

}  // namespace vantrel
