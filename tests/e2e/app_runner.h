#pragma once

// Runs the vantrel program (and helpers) as child processes for end-to-end tests, and talks to
// the live page through the program's test hook ($VANTREL_TEST_HOOK).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::e2e {

// A child process, ended (SIGTERM, then SIGKILL) when the object goes.
class Child {
 public:
  // `env` entries replace or add to the current environment. With `stdinPipe`, text can be
  // written to the child's standard input. Output goes to `logFile` when given.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        bool stdinPipe = false, const std::filesystem::path& logFile = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends `signal` and waits up to `timeout` for the child to end by itself: its wait status,
  // or nothing when it is still running then (it is left running).
  std::optional<int> signalAndWait(int signal, std::chrono::milliseconds timeout);
  // Writes one line to the child's standard input.
  bool send(const std::string& line);
  void stop();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// The vantrel program on a home folder of its own, with the test hook in `work`/hook.
class Vantrel {
 public:
  Vantrel(const std::filesystem::path& home, const std::filesystem::path& work,
          const std::map<std::string, std::string>& extraEnv = {});

  // Evaluates `script` in the page; the JSON value of its result, or nothing on a script error
  // or when no answer came within `timeout`.
  std::optional<nlohmann::json> eval(const std::string& script,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The calls recorded on window.Dravio so far: [{name, args, t}].
  nlohmann::json calls();

  // Polls the recorded calls until `found` picks one (returns it) or `timeout` passes.
  std::optional<nlohmann::json> waitForCall(
      const std::function<bool(const nlohmann::json& call)>& found,
      std::chrono::milliseconds timeout = std::chrono::seconds(45));

  // Polls `condition` (a script) until it is true or `timeout` passes.
  bool waitFor(const std::string& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

  const std::filesystem::path& pageLog() const { return pageLog_; }
  Child& process() { return *child_; }

 private:
  std::filesystem::path hook_;
  std::filesystem::path pageLog_;
  std::unique_ptr<Child> child_;
  int serial_ = 0;
};

// Built programs.
std::filesystem::path vantrelProgram();
std::filesystem::path decksimProgram();

}  // namespace vantrel::e2e
