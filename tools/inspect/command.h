#pragma once

// vantrel-inspect subcommands register themselves here, one file each (cmd_*.cpp).

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantrel::inspect {

// Runs with the arguments after the subcommand name; prints one JSON value on standard
// output and returns the exit code. A bad call prints a clear error on standard error and
// returns non-zero.
using Command = std::function<int(const std::vector<std::string>& args)>;

struct CommandInfo {
  std::string usage;  // e.g. "sql FILE QUERY [LIMIT]"
  Command run;
};

std::map<std::string, CommandInfo>& registry();

struct Register {
  Register(const std::string& name, std::string usage, Command run) {
    registry()[name] = CommandInfo{std::move(usage), std::move(run)};
  }
};

}  // namespace vantrel::inspect
