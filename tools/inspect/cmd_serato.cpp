// Subcommands that print what the Serato readers see: library, decks, history, diagnostics,
// sql. Each prints one JSON value.

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "serato/decks.h"
#include "serato/diagnostics.h"
#include "serato/files.h"
#include "serato/query.h"

namespace vantrel::inspect {
namespace {

using nlohmann::json;

bool noArguments(const std::string& name, const std::vector<std::string>& args) {
  if (args.empty()) return true;
  std::cerr << "vantrel-inspect " << name << ": takes no arguments (got '" << args[0] << "')\n";
  return false;
}

// The --extra-folder DIR options at the front of `args` (more drives or _Serato_ folders, as
// the settings' libraryFolders give the program), taken off; false, with a line on standard
// error, when one lacks its folder or names a relative one.
bool extraFolders(const std::string& name, std::vector<std::string>& args,
                  std::vector<std::filesystem::path>& folders) {
  std::size_t at = 0;
  for (; at < args.size() && args[at] == "--extra-folder"; at += 2) {
    if (at + 1 >= args.size() || !std::filesystem::path(args[at + 1]).is_absolute()) {
      std::cerr << "vantrel-inspect " << name << ": --extra-folder needs an absolute folder\n";
      return false;
    }
    folders.emplace_back(args[at + 1]);
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

// Serato's document (one object per track), or with --columns the column form the program
// sends its page, or with --binary the binary form its page's worker reads: the home's library
// and every drive's, merged. A drive's file cut short is left out, as the program leaves it out
// once it is found so twice (a one-off look here).
int library(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  const bool columns = !args.empty() && args[0] == "--columns";
  const bool binary = !args.empty() && args[0] == "--binary";
  if (columns || binary) args.erase(args.begin());
  SeratoFiles files = SeratoFiles::forCurrentUser();
  if (!extraFolders("library", args, files.extraFolders)) return 2;
  if (!noArguments("library", args)) return 2;
  auto read = [&](const LeftOutFiles& leftOut) {
    return binary    ? files.libraryColumnsBinary(leftOut)
           : columns ? files.libraryColumnsJSON(leftOut)
                     : files.libraryJSON(leftOut);
  };
  auto doc = read({});
  if (!doc) {
    if (const auto stamp = files.libraryStamp()) {
      const LeftOutFiles cut = files.unfinishedDriveFiles(*stamp);
      if (!cut.empty()) doc = read(cut);
    }
  }
  if (binary) {
    // The bytes alone (nothing when there is no library), for a program to read.
    if (doc) std::cout.write(doc->json.data(), static_cast<std::streamsize>(doc->json.size()));
    return doc ? 0 : 1;
  }
  std::cout << (doc ? doc->json : std::string("null")) << "\n";
  return 0;
}

int decks(const std::vector<std::string>& args) {
  if (!noArguments("decks", args)) return 2;
  auto reading = SeratoDB::decks();
  if (!reading) {
    std::cout << "null\n";
    return 0;
  }
  json onDecks = json::object();
  for (const auto& [deck, track] : reading->onDecks) {
    onDecks[std::to_string(deck)] = {{"title", track.title},     {"artist", track.artist},
                                     {"start", track.start},     {"id", track.id},
                                     {"assetId", track.assetId}, {"file", track.file}};
  }
  json out = {
      {"onDecks", onDecks}, {"fallbackDeck", reading->fallbackDeck}, {"summary", reading->summary}};
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}

int history(const std::vector<std::string>& args) {
  if (!noArguments("history", args)) return 2;
  auto [played, text] = SeratoFiles::forCurrentUser().history();
  json out = {{"played", nullptr}, {"text", text}};
  if (played) {
    out["played"] = {{"title", played->title},
                     {"artist", played->artist},
                     {"deck", played->deck},
                     {"start", played->start}};
  }
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}

int diagnostics(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  std::vector<std::filesystem::path> folders;
  if (!extraFolders("diagnostics", args, folders)) return 2;
  if (!noArguments("diagnostics", args)) return 2;
  SeratoDB::DatabaseDiscovery discovery;
  json out = {{"text", SeratoDB::diagnostics(discovery, {}, folders)}};
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}

int sql(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    std::cerr << "vantrel-inspect sql: expected FILE QUERY [LIMIT]\n";
    return 2;
  }
  int64_t limit = 200;
  if (args.size() == 3) {
    const std::string& text = args[2];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (ec != std::errc() || end != text.data() + text.size()) {
      std::cerr << "vantrel-inspect sql: LIMIT must be an integer, not '" << text << "'\n";
      return 2;
    }
  }
  // The page's request, with the page's bounds (an answer past its budget is no answer, never
  // an allocation that ends the program): FILE is relative to the library folder.
  auto rows = SeratoDB::query(SeratoDB::roots()[0].string() + "/" + args[0], args[1], limit,
                              SeratoDB::kPageLimits);
  std::cout << (rows ? SeratoDB::rowsJSON(*rows) : std::string("null")) << "\n";
  return 0;
}

const Register kLibrary("library", "library [--columns|--binary] [--extra-folder DIR]...", library);
const Register kDecks("decks", "decks", decks);
const Register kHistory("history", "history", history);
const Register kDiagnostics("diagnostics", "diagnostics [--extra-folder DIR]...", diagnostics);
const Register kSql("sql", "sql FILE QUERY [LIMIT]", sql);

}  // namespace
}  // namespace vantrel::inspect
