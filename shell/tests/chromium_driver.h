// Chromium, as broadcasting software's browser, driven through test/e2e/mirrorDriver.mjs: one JSON command
// a line, one answer a line. Shared by the mirror's end-to-end test and its benchmark.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/e2e_harness.h"

namespace zunivo::e2e {

// Chromium through test/e2e/mirrorDriver.mjs: one JSON command a line, one answer a line.
class Chromium {
 public:
  Chromium() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string script =
        (std::filesystem::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "test" / "e2e" / "mirrorDriver.mjs")
            .lexically_normal();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Chromium() {
    close(to_);  // the driver closes the browser at the end of its input
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  nlohmann::json call(nlohmann::json command) {
    const std::string line = command.dump() + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("driver gone");
    }
    std::size_t end;
    while ((end = inbox_.find('\n')) == std::string::npos) {
      pollfd ready{from_, POLLIN, 0};
      if (poll(&ready, 1, 120000) != 1) throw std::runtime_error("driver silent: " + command.dump());
      char buffer[65536];
      const ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("driver ended");
      inbox_.append(buffer, static_cast<std::size_t>(n));
    }
    const nlohmann::json answer = nlohmann::json::parse(inbox_.substr(0, end));
    inbox_.erase(0, end + 1);
    if (!answer["ok"].get<bool>()) throw std::runtime_error(answer["error"].get<std::string>());
    return answer["value"];
  }
  std::string text(const std::string& page, const std::string& selector) {
    return call({{"cmd", "eval"},
                 {"name", page},
                 {"body", "return document.querySelector(" + js(selector) + ").textContent"}})
        .get<std::string>();
  }
  void waitFor(const std::string& page, const std::string& expression, int ms = 10000) {
    call({{"cmd", "waitFor"}, {"name", page}, {"expression", expression}, {"timeout", ms}});
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string inbox_;
};

}  // namespace zunivo::e2e
