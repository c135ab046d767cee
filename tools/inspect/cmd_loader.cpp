// vantrel-inspect plan TITLE ARTIST, words TEXT: the loader's text rules and search plan as
// the keystroke procedure would use them, against the home's Serato library.

#include <stdio.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "loader/library_index.h"
#include "loader/text_rules.h"
#include "platform/task_pool.h"

namespace vantrel::inspect {
namespace {

// Keys in the order the loader works them out.
using json = nlohmann::ordered_json;

void print(const json& out) {
  // Library texts may hold malformed UTF-8; show it replaced rather than fail.
  std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

// Reads the library once with standard output sent to standard error, so the index's
// "[Vantrel LOAD]" line does not break the JSON printed after it.
void warmLibrary(LibraryIndex& index) {
  std::cout.flush();
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  index.current();
  std::cout.flush();
  fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
}

int plan(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "usage: vantrel-inspect plan TITLE ARTIST\n";
    return 2;
  }
  TaskPool pool;
  LibraryIndex index(pool);
  warmLibrary(index);
  // As the loader does: an exact library match lends its own spelling to the search.
  const auto exact = SeratoDB::exactMatches(index, args[0], args[1]);
  const std::string title = exact.empty() ? args[0] : exact.front().name;
  const std::string artist = exact.empty() ? args[1] : exact.front().artist;
  json out;
  out["exact"] = json::array();
  for (const auto& a : exact)
    out["exact"].push_back({{"id", a.id}, {"name", a.name}, {"artist", a.artist}});
  out["searchTitle"] = title;
  out["searchArtist"] = artist;
  out["plan"] = json::array();
  for (const auto& step : searchPlan(index, title, artist))
    out["plan"].push_back({{"label", step.label},
                           {"words", step.words},
                           {"matches", SeratoDB::matchCount(index, step.words)}});
  print(out);
  return 0;
}

int words(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: vantrel-inspect words TEXT\n";
    return 2;
  }
  const std::string& text = args[0];
  print({{"norm", norm(text)},
         {"fold", fold(text)},
         {"titleKey", titleKey(text)},
         {"searchWords", searchWords(text, 6)},
         {"versionWords", versionWords(text)},
         {"primaryArtist", primaryArtist(text)},
         {"dirty", isDirty(text)}});
  return 0;
}

const Register planCommand("plan", "plan TITLE ARTIST", plan);
const Register wordsCommand("words", "words TEXT", words);

}  // namespace
}  // namespace vantrel::inspect
