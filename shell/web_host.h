// The web view host: the two schemes (pages from the asset store, imported files from the data folder), one
// web view per window with the bridge injected, the page-to-shell message channel, broadcasts to every
// window, and moving the frameless stage by its drag region.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asset_store.h"
#include "command_result.h"

namespace zunivo {

class WebHost {
 public:
  // Runs one page command ({"command": …, "args": …}) for the window with this label.
  using CommandHandler =
      std::function<CommandResult(const std::string& label, const nlohmann::json& command, const nlohmann::json& args)>;

  // `storage_dir` keeps localStorage between runs; empty means an ephemeral session.
  // `software_only`: no GPU, so pages are drawn without GL (which would run on the software rasteriser).
  WebHost(const std::filesystem::path& storage_dir, const std::filesystem::path& cache_dir,
          bool software_only, CommandHandler on_command);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Puts a web view into `window` and loads zunivo://app/<page>. The label names the window from here on.
  WebKitWebView* attach(const std::string& label, GtkWindow* window, const std::string& page);

  // Null once the window is closed (or for an unknown label).
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;

  // Delivers the event to the listeners of every open window.
  void broadcast(std::string_view event, const nlohmann::json& payload);
  // Delivers many events with one evaluation per window; `pairs_json` is `[["event", payload], …]`.
  void broadcast_json(const std::string& pairs_json);

 private:
  struct Page {
    WebHost* host;
    std::string label;
    GtkWindow* window;
    WebKitWebView* view;
    std::string token;  // known only to the bridge in this view's top frame
    // The last button press on the window, for handing the drag to the window manager.
    GdkDevice* press_device = nullptr;
    guint press_button = 0;
    double press_x = 0, press_y = 0;
    guint32 press_time = 0;
  };

  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static void serve_local_file(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer page);
  static gboolean on_press(GtkEventControllerLegacy*, GdkEvent* event, gpointer page);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static void on_window_destroyed(GtkWidget*, gpointer page);

  CommandResult handle(Page& page, const std::string& text);
  void begin_move(Page& page);

  class NoEglVendors;

  AssetStore assets_;
  std::unique_ptr<NoEglVendors> no_egl_;  // set up before the context, gone once the first view is made
  WebKitWebContext* context_;
  WebKitNetworkSession* session_;
  bool software_only_;
  CommandHandler on_command_;
  std::list<Page> pages_;  // stable addresses: signal handlers hold pointers to entries
};

}  // namespace zunivo
