// vantrel-inspect: prints what Vantrel's readers see, for support and scripting.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"

namespace vantrel::inspect {

std::map<std::string, CommandInfo>& registry() {
  static std::map<std::string, CommandInfo> commands;
  return commands;
}

}  // namespace vantrel::inspect

namespace {

int usage(std::ostream& out) {
  out << "usage: vantrel-inspect [--home DIR] COMMAND [ARGS...]\ncommands:\n";
  for (const auto& [name, info] : vantrel::inspect::registry()) out << "  " << info.usage << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --home DIR reads another home: the readers take the home folder from $HOME.
  if (args.size() >= 2 && args[0] == "--home") {
    setenv("HOME", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h")
    return usage(args.empty() ? std::cerr : std::cout);
  auto& commands = vantrel::inspect::registry();
  auto it = commands.find(args[0]);
  if (it == commands.end()) {
    std::cerr << "vantrel-inspect: unknown command '" << args[0] << "'\n";
    return usage(std::cerr);
  }
  return it->second.run(std::vector<std::string>(args.begin() + 1, args.end()));
}
