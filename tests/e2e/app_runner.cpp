#include "e2e/app_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vantrel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             bool stdinPipe, const fs::path& logFile) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) all[std::string(*e, size_t(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (stdinPipe && pipe(pipeFds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  }
  if (!logFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipeFds[0] >= 0) close(pipeFds[0]);
  stdin_ = pipeFds[1];
}

Child::~Child() { stop(); }

bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<int> Child::signalAndWait(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  kill(pid_, signal);
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

bool Child::send(const std::string& line) {
  if (stdin_ < 0) return false;
  const std::string text = line + "\n";
  return write(stdin_, text.data(), text.size()) == ssize_t(text.size());
}

void Child::stop() {
  if (stdin_ >= 0) {
    close(stdin_);
    stdin_ = -1;
  }
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (!running()) return;
    std::this_thread::sleep_for(100ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

fs::path vantrelProgram() { return fs::path(VANTREL_BINARY_DIR) / "src/app/vantrel"; }
fs::path decksimProgram() { return fs::path(VANTREL_BINARY_DIR) / "tools/decksim/vantrel-decksim"; }

Vantrel::Vantrel(const fs::path& home, const fs::path& work,
                 const std::map<std::string, std::string>& extraEnv)
    : hook_(work / "hook"), pageLog_(work / "page.log") {
  fs::create_directories(hook_);
  // The hook takes only a folder nobody else can write, whatever the umask.
  fs::permissions(hook_, fs::perms::owner_all);
  std::map<std::string, std::string> env = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (work / "config").string()},
      {"XDG_CACHE_HOME", (work / "cache").string()},
      {"XDG_DATA_HOME", (work / "data").string()},
      {"VANTREL_TEST_HOOK", hook_.string()},
      {"VANTREL_PAGE_LOG", pageLog_.string()},
  };
  for (const auto& [k, v] : extraEnv) env[k] = v;
  child_ = std::make_unique<Child>(std::vector<std::string>{vantrelProgram().string()}, env, false,
                                   work / "vantrel.out");
}

std::optional<nlohmann::json> Vantrel::eval(const std::string& script,
                                            std::chrono::milliseconds timeout) {
  const fs::path result = hook_ / "result.json";
  fs::remove(result);
  const int serial = ++serial_;
  const fs::path tmp = hook_ / ("eval." + std::to_string(serial) + ".tmp");
  {
    std::ofstream out(tmp);
    // The answer travels as JSON text so any value survives the trip; the serial tells a late
    // answer to an earlier question from this one.
    out << "JSON.stringify({serial: " << serial << ", value: (function(){ return (" << script
        << "); })()})";
  }
  fs::rename(tmp, hook_ / "eval.js");
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(result)) {
      std::ifstream in(result);
      std::stringstream text;
      text << in.rdbuf();
      fs::remove(result);
      const auto answer = nlohmann::json::parse(text.str(), nullptr, false);
      if (answer.is_discarded() || !answer.value("ok", false)) return std::nullopt;
      const auto& value = answer["value"];
      if (!value.is_string()) return std::nullopt;
      auto parsed = nlohmann::json::parse(value.get<std::string>(), nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
      if (parsed.value("serial", 0) != serial) continue;  // a late answer to an earlier eval
      return parsed.contains("value") ? parsed["value"] : nlohmann::json();
    }
    std::this_thread::sleep_for(50ms);
  }
  fs::remove(hook_ / "eval.js");
  return std::nullopt;
}

nlohmann::json Vantrel::calls() {
  const auto value = eval("window.__vantrelCalls || []");
  return value && value->is_array() ? *value : nlohmann::json::array();
}

std::optional<nlohmann::json> Vantrel::waitForCall(
    const std::function<bool(const nlohmann::json&)>& found, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& call : calls()) {
      if (found(call)) return call;
    }
    if (!child_->running()) return std::nullopt;
    std::this_thread::sleep_for(300ms);
  }
  return std::nullopt;
}

bool Vantrel::waitFor(const std::string& condition, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (eval("!!(" + condition + ")") == nlohmann::json(true)) return true;
    if (!child_->running()) return false;
    std::this_thread::sleep_for(300ms);
  }
  return false;
}

}  // namespace vantrel::e2e
