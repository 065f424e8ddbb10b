#include "app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app_data.h"
#include "app_description.h"
#include "single_instance.h"

namespace zunivo {
namespace fs = std::filesystem;
namespace {

struct WindowSpec {
  const char* label;
  const char* page;
  const char* title;
  int width, height;
  int min_width, min_height;  // 0: none
  bool resizable, framed, visible;
};

// Created in this order when the loop is ready.
constexpr WindowSpec kWindows[] = {
    {"main", "desktop.html", "Zunivo", 430, 764, 0, 0, false, false, true},
    {"panel", "panel.html", "Zunivo — Painel", 1040, 780, 720, 520, true, true, false},
};

fs::path cache_folder() {
  if (const char* value = std::getenv("XDG_CACHE_HOME"); value && value[0] == '/')
    return fs::path(value) / kAppId;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return fs::path(home) / ".cache" / kAppId;
  return {};
}

// Without a GPU render node, GL would run on the software rasteriser: slower to start and heavier than
// drawing without it.
bool has_gpu() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

CommandResult agent_answer(const std::string& error) {
  return error.empty() ? CommandResult::success() : CommandResult::failure(error);
}

}  // namespace

LiveAgentPaths agent_paths_for(const std::string& exe_dir) {
  // The source tree's script is for the program in its own build folder: an installed copy must never run
  // whatever that tree holds later.
  std::error_code ec;
  const bool in_build_tree = !exe_dir.empty() && fs::equivalent(exe_dir, ZUNIVO_BUILD_DIR, ec);
  return LiveAgentPaths{
      exe_dir,
      in_build_tree
          ? (fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "bridge" / "agent.mjs").lexically_normal().string()
          : std::string(),
  };
}

LiveAgentPaths default_agent_paths() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return agent_paths_for(ec ? std::string() : exe.parent_path().string());
}

Application::Application(AppOptions options) : options_(std::move(options)) {}

Application::~Application() {
  if (agent_lines_) agent_lines_->close();
  release_instance();
  if (app_) g_object_unref(app_);
}

void Application::release_instance() {
  if (instance_watch_) g_source_remove(instance_watch_);
  instance_watch_ = 0;
  if (instance_fd_ >= 0) close(instance_fd_);
  instance_fd_ = -1;
}

gboolean Application::on_present_request(gint fd, GIOCondition, gpointer data) {
  auto& self = *static_cast<Application*>(data);
  serve_present_request(fd, [&self] {
    if (GtkWindow* stage = self.window("main")) gtk_window_present(stage);
    GtkWindow* panel = self.window("panel");
    if (panel && gtk_widget_get_visible(GTK_WIDGET(panel))) gtk_window_present(panel);
  });
  return G_SOURCE_CONTINUE;
}

std::vector<CommandSpec> Application::commands() {
  using T = ArgType;
  const auto text = [](const nlohmann::json& args, const char* name) -> const std::string& {
    return args[name].get_ref<const std::string&>();
  };
  return {
      {"config_load", {}, [](const auto&) { return app_data::config_load(); }},
      {"config_save",
       {{"contents", T::Text}},
       [this, text](const auto& args) {
         return app_data::config_save(text(args, "contents"), [this](const std::string& contents) {
           host_->broadcast("config:changed", contents);
           return std::string();
         });
       }},
      {"config_reset", {}, [](const auto&) { return app_data::config_reset(); }},
      {"asset_root", {}, [](const auto&) { return app_data::asset_root(); }},
      {"asset_store",
       {{"name", T::Text}, {"bytes", T::ByteList}},
       [text](const auto& args) { return app_data::asset_store(text(args, "name"), byte_list(args["bytes"])); }},
      {"asset_remove",
       {{"name", T::Text}},
       [text](const auto& args) { return app_data::asset_remove(text(args, "name")); }},
      {"export_save",
       {{"name", T::Text}, {"contents", T::Text}},
       [text](const auto& args) { return app_data::export_save(text(args, "name"), text(args, "contents")); }},
      {"live_agent_start", {}, [this](const auto&) { return agent_answer(agent_->start()); }},
      {"live_agent_send",
       {{"command", T::Text}},
       [this, text](const auto& args) { return agent_answer(agent_->send(text(args, "command"))); }},
      {"live_agent_stop", {}, [this](const auto&) { return agent_answer(agent_->stop()); }},
      {"panel_open", {}, [this](const auto&) { return panel_open(); }},
      {"mirror_status", {}, [this](const auto&) { return CommandResult::success(mirror_status()); }},
      {"mirror_set_port",
       {{"port", T::Text}},
       [this, text](const auto& args) { return mirror_set_port(text(args, "port")); }},
      {"mirror_publish",
       {{"state", T::Text}},
       [this, text](const auto& args) {
         if (!mirror_ || !mirror_->publish(text(args, "state"))) {
           return CommandResult::failure("estado do palco recusado: quebra de linha no texto");
         }
         return CommandResult::success();
       }},
      {"startup_request",
       {},
       [this](const auto&) {
         return CommandResult::success(startup_.account ? nlohmann::json(*startup_.account)
                                                        : nlohmann::json());
       }},
  };
}

int Application::run() {
  // The user's language, so the C library's reasons inside error texts ("Permission denied") are theirs.
  std::setlocale(LC_ALL, "");
  // A write to an agent that has exited must come back as an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  startup_ = read_startup_request(options_.args);

  // Two copies on one configuration would overwrite each other's saves and run two agents on one live.
  if (const fs::path config = app_data::config_folder(); !config.empty()) {
    const InstanceClaim claim = claim_instance(config);
    if (claim.outcome == InstanceClaim::Presented) return 0;
    if (claim.outcome == InstanceClaim::Unreachable) {
      std::cerr << "A Zunivo já está aberta" << std::endl;
      return 1;
    }
    instance_fd_ = claim.listen_fd;
  }

  // Lines from the agent's reader threads reach the pages in order, in batches.
  agent_lines_ = MainThreadQueue::create(
      g_main_context_default(),
      [this](std::vector<std::string>&& lines) {
        if (!host_) return;
        std::string pairs = "[";
        for (const auto& line : lines) {
          if (pairs.size() > 1) pairs += ',';
          pairs += "[\"live:event\",";
          pairs += nlohmann::json(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
          pairs += ']';
        }
        pairs += ']';
        host_->broadcast_json(pairs);
      });
  std::weak_ptr<MainThreadQueue> lines = agent_lines_;
  agent_ = std::make_unique<LiveAgent>(options_.agent_paths.value_or(default_agent_paths()),
                                       [lines](std::string line) {
                                         if (auto queue = lines.lock()) queue->push(std::move(line));
                                       });

  commands_ = std::make_unique<CommandTable>(commands());

  const bool software_only = !has_gpu();
  if (software_only) {
    g_setenv("GSK_RENDERER", "cairo", FALSE);  // a renderer the user chose stays
    // GL here would run on the software rasteriser, whose LLVM alone costs this process about 10 MB of its own.
    g_setenv("GDK_DEBUG", "gl-disable", FALSE);
  }
  software_only_ = software_only;
  // The pages' script engine frees an object that outlived one young collection only at a full collection,
  // and those come by the growth of its own heap, which barely moves while a live's events promote small
  // objects holding far larger engine memory: a busy live grew the web process by over 10 MB a minute, all
  // of it freed by a full collection. Every collection full keeps it level. The web process inherits this
  // environment; a value already set (to look into the engine) stays.
  g_setenv("JSC_useGenerationalGC", "false", FALSE);
  // The window class is the app id, so desktops match the windows to the installed launcher and its icon.
  if (!g_get_prgname()) g_set_prgname(kAppId);
  if (!gtk_init_check()) {
    std::cerr << "Falha ao abrir a Zunivo: não foi possível abrir a tela (confira DISPLAY)" << std::endl;
    return 1;
  }
  if (instance_fd_ >= 0) {
    instance_watch_ = g_unix_fd_add(instance_fd_, G_IO_IN, &Application::on_present_request, this);
  }
  app_ = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "activate", G_CALLBACK(&Application::on_activate), this);
  const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);

  agent_->stop();  // the exit step; its result is of no use any more
  agent_lines_->close();
  release_instance();
  return status;
}

void Application::on_activate(GtkApplication*, gpointer data) {
  auto& self = *static_cast<Application*>(data);
  if (self.windows_created_) return;
  self.windows_created_ = true;
  self.create_windows();

  // Set-up step: a handle on the command line brings the panel up at once.
  if (self.startup_.account) {
    if (GtkWindow* panel = self.window("panel")) gtk_window_present(panel);
  }
  if (self.options_.on_windows_created) self.options_.on_windows_created(self);
}

void Application::create_windows() {
  std::string why;
  const fs::path data = app_data::data_folder(&why);
  host_ = std::make_unique<WebHost>(
      data.empty() ? fs::path() : data / "webview", cache_folder().empty() ? fs::path() : cache_folder() / "webview",
      software_only_, [this](const std::string& label, const nlohmann::json& command, const nlohmann::json& args) {
        // What the mirrors show comes from the stage alone.
        if (label != "main" && command == "mirror_publish") {
          return CommandResult::failure("mirror_publish recusado: só o palco publica o que o OBS mostra");
        }
        return commands_->dispatch(command, args);
      });
  start_mirror();
  for (const auto& spec : kWindows) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_application(window, app_);
    gtk_window_set_title(window, spec.title);
    gtk_window_set_default_size(window, spec.width, spec.height);
    if (spec.min_width > 0) gtk_widget_set_size_request(GTK_WIDGET(window), spec.min_width, spec.min_height);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_decorated(window, spec.framed);
    host_->attach(spec.label, window, spec.page);
    // The stage is the show: closing it ends the program (and the agent), even with the panel hidden.
    if (std::string_view(spec.label) == "main") {
      g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer app) -> gboolean {
                         g_application_quit(G_APPLICATION(app));
                         return FALSE;
                       }),
                       app_);
    }
    if (spec.visible) gtk_window_present(window);
  }
}

void Application::start_mirror() {
  // Only the imported images and sounds: never the exported logs beside them.
  const fs::path data = app_data::data_folder();
  mirror_ = std::make_unique<MirrorServer>(
      [this](std::size_t) {
        if (host_) host_->broadcast("mirror:status", mirror_status());
      },
      data.empty() ? fs::path() : data / "assets");
  // A chosen port overrides the saved one for this run only (0: any free port), so copies under test never
  // meet on one port.
  if (const char* chosen = std::getenv("ZUNIVO_MIRROR_PORT"); chosen && *chosen) {
    mirror_wanted_port_ = std::atoi(chosen);
  } else {
    mirror_wanted_port_ = app_data::mirror_port_load().value_or(kMirrorDefaultPort);
  }
  mirror_error_ = mirror_->listen(mirror_wanted_port_);
}

nlohmann::json Application::mirror_status() const {
  nlohmann::json status = {
      {"port", mirror_wanted_port_}, {"mirrors", 0}, {"address", nullptr}, {"error", mirror_error_}};
  if (mirror_ && mirror_->port() != 0) {
    status["port"] = mirror_->port();
    status["mirrors"] = mirror_->mirrors();
    status["address"] = "http://127.0.0.1:" + std::to_string(mirror_->port()) + "/palco";
  }
  return status;
}

CommandResult Application::mirror_set_port(const std::string& text) {
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || port < 1024 || port > 65535) {
    return CommandResult::failure("Porta inválida: \"" + text + "\"; use um número de 1024 a 65535");
  }
  if (!mirror_) return CommandResult::failure("o palco no OBS não está disponível");
  const int before = mirror_->port();
  if (before == port) return CommandResult::success(mirror_status());
  if (std::string why = mirror_->listen(static_cast<int>(port)); !why.empty()) {
    // The address streamers already pasted keeps working.
    mirror_error_ = before != 0 ? mirror_->listen(before) : std::string(why);
    host_->broadcast("mirror:status", mirror_status());
    return CommandResult::failure(why);
  }
  mirror_wanted_port_ = static_cast<int>(port);
  mirror_error_.clear();
  host_->broadcast("mirror:status", mirror_status());
  if (CommandResult saved = app_data::mirror_port_save(static_cast<int>(port)); !saved.ok) return saved;
  return CommandResult::success(mirror_status());
}

CommandResult Application::panel_open() {
  GtkWindow* panel = window("panel");
  if (!panel) return CommandResult::failure("janela panel não configurada");
  gtk_window_present(panel);  // shows a hidden panel and focuses a visible one alike
  return CommandResult::success();
}

}  // namespace zunivo
