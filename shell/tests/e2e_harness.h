// End-to-end harness: boots the real application (both windows, pages from the real asset store) in a child
// process with its own temporary XDG_CONFIG_HOME / XDG_DATA_HOME / XDG_CACHE_HOME, and drives it from the
// test. Needs an X display: run e2e tests under Xvfb started with -noreset (scripts/test does), since a
// resetting server drops the next application's connection.
//
//   #include "tests/e2e_harness.h"
//   using zunivo::e2e::App;
//   TEST(Panel, OpensOnAccount) {
//     App app({.args = {"--account=@@Ana_01"}});          // waits until both pages have loaded
//     EXPECT_TRUE(app.visible("panel"));
//     EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('startup_request')"), "Ana_01");
//     app.waitFor("main", "document.querySelector('#clock').textContent === '07:00'");
//     app.click("main", "#open-panel");                    // a real pointer click (XTest) on the element
//     app.key("main", "1");                                // a real key press (X keysym name: "1", "space",
//     "Return")
//   }
//
// eval(window, body) runs `body` as the body of an async function in the window's page and returns the JSON
// of the value it returns (awaited); a thrown error or rejection throws std::runtime_error with its message.
// Options: `args` (command line after the program path), `env` (extra variables, e.g. PATH for a scripted
// agent, or LC_ALL for another language than the default C.UTF-8), `agent` (where the live agent is looked
// for). Windows are "main" (stage) and "panel".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "live_agent.h"

// Tests written with the harness use 5s, 200ms and the like.
using namespace std::chrono_literals;

namespace zunivo::e2e {

using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<std::string> args = {};
  std::map<std::string, std::string> env = {};
  std::optional<LiveAgentPaths> agent = {};
  bool wait_for_pages = true;  // wait until both pages finished loading (readyState complete)
};

class App {
 public:
  explicit App(Options options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  nlohmann::json eval(const std::string& window, const std::string& body, std::chrono::milliseconds timeout = 10s);
  // Polls `condition` (a JS expression) until it is truthy; throws with the last value on timeout.
  void waitFor(const std::string& window, const std::string& condition, std::chrono::milliseconds timeout = 10s);

  // Loads `path` (resolved against the page's address; "" reloads it) from the program's side. A navigation a
  // page script starts can land before that script's answer leaves the page, and the answer is lost.
  void navigate(const std::string& window, const std::string& path);

  // Loads the stage again (after its files changed on disk) and waits until it stands ready with its keys, and
  // until `also` (a JS expression) holds when one is given.
  void reloadStage(const std::string& also = "");

  // Real input through the X server: pointer click at the centre of the first element matching `selector`,
  // and a key press + release (after giving the window the keyboard focus).
  void click(const std::string& window, const std::string& selector);
  void clickAt(const std::string& window, double x, double y);  // page (CSS) pixels
  void key(const std::string& window, const std::string& keysym);

  // Native window state.
  bool exists(const std::string& window);
  bool visible(const std::string& window);
  bool focused(const std::string& window);
  void close(const std::string& window);
  void hide(const std::string& window);
  // Saves a PNG of the window's page: what the window shows, or with `whole_page` the whole document.
  void snapshot(const std::string& window, const std::filesystem::path& png, bool whole_page = false);

  const std::filesystem::path& configHome() const { return config_home_; }  // XDG_CONFIG_HOME
  const std::filesystem::path& dataHome() const { return data_home_; }      // XDG_DATA_HOME
  std::filesystem::path configDir() const;  // <XDG_CONFIG_HOME>/<app id> (config.json lives here)
  std::filesystem::path dataDir() const;    // <XDG_DATA_HOME>/<app id> (assets/, exports/)
  pid_t pid() const { return pid_; }
  // Ends the application as closing it would (the exit step runs); returns its exit status.
  int quit();
  // Waits for the application to end by itself; returns its exit status, or throws on timeout.
  int waitExit(std::chrono::milliseconds timeout = 30s);

 private:
  nlohmann::json request(nlohmann::json message, std::chrono::milliseconds timeout);
  void teardown();
  void dumpStacks();

  std::filesystem::path root_, config_home_, data_home_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string inbox_;
  int next_id_ = 1;
  bool exited_ = false;
  bool stacks_dumped_ = false;
  int status_ = 0;
};

// A JS string literal for `text`, for building eval bodies.
std::string js(const std::string& text);

// The whole file, bytes as they are ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

}  // namespace zunivo::e2e
