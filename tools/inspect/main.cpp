// vantrel-inspect: prints what Vantrel's readers see, for support and scripting.

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "vantrel/version.h"

namespace vantrel::inspect {

std::map<std::string, CommandInfo>& registry() {
  static std::map<std::string, CommandInfo> commands;
  return commands;
}

}  // namespace vantrel::inspect

namespace {

// What each command prints, for --help; keep vantrel-inspect.1 in step. A command missing here
// is listed without a shape, which the package tests catch.
const std::map<std::string, const char*>& outputShapes() {
  static const std::map<std::string, const char*> shapes = {
      {"library",
       R"({"mtime":N,"tracks":[{...}],"sawPlays":BOOL} from database V2, or null;)"
       "\n"
       " the home's, each drive's under /media/USER, /run/media/USER and /mnt, and each\n"
       " --extra-folder's (a drive, or its _Serato_ folder), merged;\n"
       R"( --columns: {"mtime","sawPlays","n","cols":{..},"groups":{..}} as the page gets it;)"
       "\n"
       " --binary: the same in the binary form the page's worker reads (raw bytes)"},
      {"decks", R"({"onDecks":{"1":{"title","artist","start","id","assetId","file"},...},)"
                "\n"
                R"( "fallbackDeck":N,"summary":TEXT} from master.sqlite, or null)"},
      {"history", R"({"played":{"title","artist","deck","start"} or null,"text":TEXT})"},
      {"diagnostics", R"({"text":TEXT})"},
      {"sql",
       R"([{"COLUMN":TEXT,...},...] or null; FILE is under ~/Music/_Serato_, LIMIT is 200 by default)"},
      {"plan", R"({"exact":[{"id","name","artist"}],"searchTitle","searchArtist",)"
               "\n"
               R"( "plan":[{"label","words","matches"}]})"},
      {"words",
       R"({"norm","fold","titleKey","searchWords","versionWords","primaryArtist","dirty"})"},
      {"clocks", R"({"left":[..],"right":[..],"leftRemaining":[..],"rightRemaining":[..],)"
                 "\n"
                 R"( "ocrInfo":TEXT})"},
      {"setlist",
       "the set list as text in that format, not JSON: tonight's on-air log, else the\n"
       "current Serato history with every track estimated"},
      {"playstate", R"({"boxes":{"left","right","any","text"} or null,)"
                    "\n"
                    R"( "play":{"left","right"} or null,"clockInfo":TEXT})"},
  };
  return shapes;
}

void usage(std::ostream& out) {
  out << "Usage: vantrel-inspect [--home DIR] COMMAND [ARGS...]\n"
         "       vantrel-inspect --help | --version\n"
         "\n"
         "Runs one of Vantrel's readers on the Serato folders of the home folder and prints\n"
         "what it sees as one JSON value (setlist prints a set list). Nothing is written to\n"
         "Serato's folders.\n"
         "\n"
         "Options:\n"
         "  --home DIR   read DIR's Serato folders instead of $HOME's\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "Commands and what they print:\n";
  const auto& shapes = outputShapes();
  for (const auto& [name, info] : vantrel::inspect::registry()) {
    out << "  " << info.usage << "\n";
    auto shape = shapes.find(name);
    if (shape == shapes.end()) continue;
    // Every line of the shape indented under the command.
    for (const char* line = shape->second; *line;) {
      const char* end = std::strchr(line, '\n');
      if (!end) end = line + std::strlen(line);
      out << "      " << std::string_view(line, static_cast<std::size_t>(end - line)) << "\n";
      line = *end ? end + 1 : end;
    }
  }
  out << "\n"
         "Exit status: 0 on success, 1 when an input file cannot be read, 2 for a bad call.\n"
         "See vantrel-inspect(1).\n";
}

int badCall(const std::string& message) {
  std::cerr << "vantrel-inspect: " << message << "\nTry 'vantrel-inspect --help'.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Options come before the command; the command's own arguments may start with a dash.
  while (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
    const std::string option = args[0];
    if (option == "--help" || option == "-h") {
      usage(std::cout);
      return 0;
    }
    if (option == "--version") {
      std::cout << "vantrel-inspect " << vantrel::kVersion << "\n";
      return 0;
    }
    if (option == "--home") {
      if (args.size() < 2 || args[1].empty()) return badCall("--home needs a folder");
      // The readers take the home folder from $HOME.
      setenv("HOME", args[1].c_str(), 1);
      args.erase(args.begin(), args.begin() + 2);
      continue;
    }
    return badCall("unknown option '" + option + "'");
  }
  if (args.empty()) return badCall("no command given");
  auto& commands = vantrel::inspect::registry();
  auto it = commands.find(args[0]);
  if (it == commands.end()) return badCall("unknown command '" + args[0] + "'");
  return it->second.run(std::vector<std::string>(args.begin() + 1, args.end()));
}
