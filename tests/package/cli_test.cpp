// vantrel and vantrel-inspect on the command line: help, version, and bad calls.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/version.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program with no display, so a call that wrongly starts the panel ends at once rather
// than opening a window.
Outcome run(const std::string& program, const std::string& args) {
  char errPath[] = "/tmp/vantrel-cli-XXXXXX";
  const int fd = mkstemp(errPath);
  if (fd < 0) return {-1, "", "mkstemp failed"};
  close(fd);
  const std::string command =
      "env -u DISPLAY '" + program + "' " + args + " 2>'" + std::string(errPath) + "'";
  Outcome result{-1, "", ""};
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) result.out.append(buffer, n);
    const int status = pclose(p);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  result.err = readAll(errPath);
  unlink(errPath);
  return result;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CommandLine, AnswersAndRefuses) {
  const std::string version = vantrel::kVersion;
  struct Case {
    const char* program;
    const char* args;
    int status;
    std::string out;  // part of standard output; empty: nothing printed there
    std::string err;  // part of standard error; empty: nothing printed there
  };
  const Case cases[] = {
      {VANTREL_APP, "--version", 0, "vantrel " + version + "\n", ""},
      {VANTREL_APP, "--help", 0, "Usage: vantrel [--display=DISPLAY]", ""},
      {VANTREL_APP, "-h", 0, "settings.ini", ""},
      {VANTREL_APP, "--bogus", 2, "", "vantrel: unknown option '--bogus'"},
      {VANTREL_APP, "library.db", 2, "", "vantrel: unexpected argument 'library.db'"},
      // GTK's own option is taken; the stray word after it is still refused.
      {VANTREL_APP, "--display=:99 extra", 2, "", "unexpected argument 'extra'"},
      {VANTREL_INSPECT, "--version", 0, "vantrel-inspect " + version + "\n", ""},
      {VANTREL_INSPECT, "--help", 0, "Usage: vantrel-inspect [--home DIR] COMMAND", ""},
      {VANTREL_INSPECT, "--home /nonexistent -h", 0, "Commands and what they print:", ""},
      {VANTREL_INSPECT, "", 2, "", "vantrel-inspect: no command given"},
      {VANTREL_INSPECT, "--home", 2, "", "--home needs a folder"},
      {VANTREL_INSPECT, "--home ''", 2, "", "--home needs a folder"},
      {VANTREL_INSPECT, "--homer x library", 2, "", "unknown option '--homer'"},
      {VANTREL_INSPECT, "librar", 2, "", "unknown command 'librar'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const Outcome r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(contains(r.err, c.err)) << r.err;
      // A refusal points at the help.
      EXPECT_TRUE(contains(r.err, "--help")) << r.err;
    }
  }
}

// The commands --help lists, each with the shape of what it prints on the line under it.
TEST(CommandLine, InspectHelpShowsEveryCommandsOutputAndTheManualPageHasIt) {
  const Outcome help = run(VANTREL_INSPECT, "--help");
  ASSERT_EQ(help.status, 0);
  std::istringstream lines(help.out.substr(help.out.find("Commands and what they print:\n")));
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> commands;
  std::vector<std::string> usages;  // "playstate FIRST SECOND [--scale S]"
  std::string pending;              // a command still waiting for its shape
  while (std::getline(lines, line) && !line.empty()) {
    if (line.rfind("      ", 0) == 0) {
      pending.clear();
      continue;
    }
    EXPECT_EQ(pending, "") << "no output shape under '" << pending << "'";
    ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
    pending = line.substr(2, line.find(' ', 2) - 2);
    commands.push_back(pending);
    usages.push_back(line.substr(2));
  }
  EXPECT_EQ(pending, "") << "no output shape under '" << pending << "'";
  // What the readers can be asked, at the least.
  for (const char* name : {"library", "decks", "history", "diagnostics", "sql", "plan", "words"})
    EXPECT_NE(std::find(commands.begin(), commands.end(), name), commands.end()) << name;

  const std::string man = readAll(VANTREL_INSPECT_MAN);
  ASSERT_FALSE(man.empty());
  for (const auto& name : commands) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(contains(man, "\n.B " + name + "\n") || contains(man, "\n.BI " + name + " "))
        << "vantrel-inspect.1 does not describe " << name;
  }
  // As man shows the page, each command reads as --help writes it (no words run together).
  const Outcome shown = run("/bin/sh", "-c 'MANWIDTH=200 man -P cat -l \"$0\" | col -b' '" +
                                           std::string(VANTREL_INSPECT_MAN) + "'");
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::string page;
  for (char c : shown.out) {
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank)
      page += c;
    else if (!page.empty() && page.back() != ' ')
      page += ' ';
  }
  for (const auto& usage : usages) {
    EXPECT_TRUE(contains(page, " " + usage + " ")) << "man vantrel-inspect does not show " << usage;
  }
}

}  // namespace
