// The application: start-up in its fixed order, the two windows, the command table, and the exit step.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "command_table.h"
#include "live_agent.h"
#include "main_thread_queue.h"
#include "mirror_server.h"
#include "web_host.h"

namespace zunivo {

struct AppOptions {
  std::vector<std::string> args;  // the process's argument list, program path first
  std::optional<LiveAgentPaths>
      agent_paths;  // default: beside the executable, then the source tree's bridge/
  std::function<void(class Application&)> on_windows_created;  // after the set-up step (used by tests)
};

class Application {
 public:
  explicit Application(AppOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Builds the application and runs its event loop; returns the process exit status.
  int run();

  const StartupRequest& startup_request() const { return startup_; }
  WebHost* host() { return host_.get(); }
  GtkWindow* window(std::string_view label) const { return host_ ? host_->window(label) : nullptr; }
  WebKitWebView* view(std::string_view label) const { return host_ ? host_->view(label) : nullptr; }
  MirrorServer* mirror() { return mirror_.get(); }

 private:
  static void on_activate(GtkApplication*, gpointer self);
  static gboolean on_present_request(gint fd, GIOCondition, gpointer self);
  void release_instance();
  std::vector<CommandSpec> commands();
  void create_windows();
  CommandResult panel_open();
  void start_mirror();
  nlohmann::json mirror_status() const;
  CommandResult mirror_set_port(const std::string& text);

  AppOptions options_;
  StartupRequest startup_;
  std::shared_ptr<MainThreadQueue> agent_lines_;
  std::unique_ptr<LiveAgent> agent_;
  std::unique_ptr<CommandTable> commands_;
  std::unique_ptr<WebHost> host_;
  std::unique_ptr<MirrorServer> mirror_;  // after host_: it announces to the pages until it goes
  std::string mirror_error_;              // why the stage is not served, shown by the panel
  int mirror_wanted_port_ = kMirrorDefaultPort;
  GtkApplication* app_ = nullptr;
  bool windows_created_ = false;
  int instance_fd_ = -1;  // held while running: a later launch on the same configuration asks through it
  guint instance_watch_ = 0;
  bool software_only_ = false;
};

// The places of the live agent for a program in `exe_dir`: the launcher beside it, then, for the program in
// its build folder only, <shell source>/../bridge/agent.mjs.
LiveAgentPaths agent_paths_for(const std::string& exe_dir);
// The same for this process's own executable.
LiveAgentPaths default_agent_paths();

}  // namespace zunivo
