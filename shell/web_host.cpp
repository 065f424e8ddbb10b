#include "web_host.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "app_data.h"
#include "app_description.h"
#include "bridge_script.h"
#include "local_files.h"
#include "page_message.h"

namespace zunivo {
namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string&& bytes, const std::string& content_type,
                  std::initializer_list<std::pair<const char*, const char*>> headers) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(data));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* http = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(http, name, value);
  soup_message_headers_append(http, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, http);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, "zunivo://app/");
}

std::string random_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 8; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", random());
    token += part;
  }
  return token;
}

// Text the stage paints anew at every vote leaves the engine about a kilobyte it keeps until it is told memory is
// short: over a busy live the web process climbs about 1 MB a minute. Past 100 MB of its own memory (about half an
// hour of a busy live) the engine releases in full (a collection, compiled code and caches), which takes it back to
// where the live began; a quiet live never gets there. The engine's default (full release past 1.5 GB) is far beyond
// what a show reaches.
WebKitWebContext* new_context() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 200);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.45);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);  // never killed for its size: a show goes on
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  return context;
}

}  // namespace

// Without a GPU, the web view's side in this process opens EGL only to find the software rasteriser, whose
// LLVM costs about 10 MB of this process's own memory. Hidden while the first view is made, EGL stays unloaded.
class WebHost::NoEglVendors {
 public:
  NoEglVendors() : saved_(g_strdup(g_getenv(kVariable))) { g_setenv(kVariable, "/nonexistent", TRUE); }
  ~NoEglVendors() {
    if (saved_) g_setenv(kVariable, saved_, TRUE);
    else g_unsetenv(kVariable);
    g_free(saved_);
  }
  NoEglVendors(const NoEglVendors&) = delete;
  NoEglVendors& operator=(const NoEglVendors&) = delete;

 private:
  static constexpr const char* kVariable = "__EGL_VENDOR_LIBRARY_DIRS";
  char* saved_;
};

WebHost::WebHost(const std::filesystem::path& storage_dir, const std::filesystem::path& cache_dir, bool software_only,
                 CommandHandler on_command)
    : no_egl_(software_only ? std::make_unique<NoEglVendors>() : nullptr),
      context_(new_context()),
      software_only_(software_only),
      on_command_(std::move(on_command)) {
  session_ = storage_dir.empty() ? webkit_network_session_new_ephemeral()
                                 : webkit_network_session_new(storage_dir.c_str(), cache_dir.c_str());
  // Every page is local: the memory caches of a browser would only cost resident memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const char* scheme : {kPageScheme, kLocalFileScheme}) {
    // Secure: localStorage and Web Audio need a secure context. CORS-enabled: module scripts and fetch.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context_, kPageScheme, &WebHost::serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, kLocalFileScheme, &WebHost::serve_local_file, this,
                                         nullptr);
}

WebHost::~WebHost() {
  g_object_unref(session_);
  g_object_unref(context_);
}

WebKitWebView* WebHost::attach(const std::string& label, GtkWindow* window, const std::string& page) {
  Page& entry = pages_.emplace_back(Page{this, label, window, nullptr, random_token()});

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* const allow[] = {"zunivo://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(entry.token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::zunivo", G_CALLBACK(&WebHost::on_message),
                   &entry);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (software_only_) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  // Every view after the first shares its web process: one process for both pages instead of one each.
  WebKitWebView* related = nullptr;
  for (const auto& other : pages_) {
    if (other.view && !related) related = other.view;
  }
  auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, "settings", settings,
                                                      "website-policies", policies, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                      "network-session", session_, "user-content-manager",
                                                      content, "settings", settings, "website-policies",
                                                      policies, nullptr));
  no_egl_.reset();  // before the load starts the web process, which cannot run without EGL
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  entry.view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(&WebHost::on_decide_policy), nullptr);

  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(presses, "event", G_CALLBACK(&WebHost::on_press), &entry);
  gtk_widget_add_controller(GTK_WIDGET(window), presses);
  g_signal_connect(window, "destroy", G_CALLBACK(&WebHost::on_window_destroyed), &entry);

  gtk_window_set_child(window, GTK_WIDGET(view));
  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/" + page).c_str());
  return view;
}

GtkWindow* WebHost::window(std::string_view label) const {
  for (const auto& page : pages_) {
    if (page.label == label && page.window) return page.window;
  }
  return nullptr;
}

WebKitWebView* WebHost::view(std::string_view label) const {
  for (const auto& page : pages_) {
    if (page.label == label && page.view) return page.view;
  }
  return nullptr;
}

void WebHost::broadcast(std::string_view event, const nlohmann::json& payload) {
  nlohmann::json pairs = nlohmann::json::array({nlohmann::json::array({event, payload})});
  broadcast_json(pairs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void WebHost::broadcast_json(const std::string& pairs_json) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, kDispatchArgument, g_variant_new_string(pairs_json.c_str()));
  GVariant* packed = g_variant_ref_sink(g_variant_dict_end(&arguments));
  for (auto& page : pages_) {
    if (!page.view) continue;
    webkit_web_view_call_async_javascript_function(page.view, kDispatchFunction, -1, packed, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  }
  g_variant_unref(packed);
}

void WebHost::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebHost*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const bool own = uri && g_strcmp0(g_uri_get_host(uri), "app") == 0;
  const auto path = own ? percent_decode(g_uri_get_path(uri)) : std::nullopt;
  if (uri) g_uri_unref(uri);
  if (!path) return finish_not_found(request, "página fora do app");
  auto asset = self->assets_.find(*path);
  if (!asset) return finish_not_found(request, "página não encontrada: " + *path);
  // Every answer, not only pages: any file opened as a document (an SVG, a script) keeps the same limits.
  finish_bytes(request, std::move(asset->bytes), asset->content_type,
               {{"Content-Security-Policy", kContentSecurityPolicy}});
}

void WebHost::serve_local_file(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  const bool local_host = uri && (host == nullptr || host[0] == '\0' || g_strcmp0(host, "localhost") == 0);
  const std::string encoded = local_host ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  if (!local_host) return finish_not_found(request, "arquivo local recusado: host inválido");

  std::string why;
  const std::filesystem::path scope = app_data::data_folder(&why);
  const auto file = scope.empty() ? std::nullopt : resolve_local_file(encoded, scope, &why);
  if (!file) return finish_not_found(request, "arquivo local recusado: " + why);
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return finish_not_found(request, "arquivo local ilegível");
  // Pages fetch imported sounds to decode them; the answer is readable by the app's own origin only.
  finish_bytes(request, std::move(bytes).str(), content_type_for(file->native()),
               {{"Access-Control-Allow-Origin", kPageOrigin}});
}

gboolean WebHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
  auto& page = *static_cast<Page*>(data);
  CommandResult result;
  try {
    if (!page.view || !is_own_page(page.view)) {
      result = CommandResult::failure("mensagem recusada: a página não é do app");
    } else if (!jsc_value_is_string(value)) {
      result = CommandResult::failure("mensagem inválida: esperado o texto JSON do bridge");
    } else {
      char* text = jsc_value_to_string(value);
      const std::string message = text ? text : "";
      g_free(text);
      result = page.host->handle(page, message);
    }
  } catch (const std::exception& e) {
    result = CommandResult::failure(std::string("falha interna: ") + e.what());
  } catch (...) {
    result = CommandResult::failure("falha interna");
  }
  if (result.ok) {
    const std::string json = result.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), json.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error.c_str());
  }
  return TRUE;
}

CommandResult WebHost::handle(Page& page, const std::string& text) {
  ReadMessage read = read_page_message(text, page.token);
  if (!read.message) return CommandResult::failure(read.error);
  PageMessage& message = *read.message;
  switch (message.kind) {
    case PageMessage::Kind::Invoke:
      return on_command_(page.label, message.command, message.args);
    case PageMessage::Kind::Emit:
      broadcast(message.event, message.payload);
      break;
    case PageMessage::Kind::Emits:
      if (!message.batch_json.empty()) broadcast_json(message.batch_json);
      break;
    case PageMessage::Kind::Drag:
      begin_move(page);
      break;
  }
  return CommandResult::success();
}

gboolean WebHost::on_press(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto& page = *static_cast<Page*>(data);
  if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) {
    page.press_device = gdk_event_get_device(event);
    page.press_button = gdk_button_event_get_button(event);
    gdk_event_get_position(event, &page.press_x, &page.press_y);
    page.press_time = gdk_event_get_time(event);
  }
  return FALSE;  // the page still gets every press
}

void WebHost::begin_move(Page& page) {
  if (!page.window || !page.press_device) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(page.window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), page.press_device, static_cast<int>(page.press_button),
                          page.press_x, page.press_y, page.press_time);
}

gboolean WebHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      g_str_has_prefix(uri, "zunivo://app/")) {
    return FALSE;
  }
  // The windows only ever show the app's pages; a web link the user clicked opens in their browser instead.
  // Only a real click names its mouse button: a script's click() or forged event does not, and the gesture
  // flag alone is no proof, since the web view counts whatever the shell evaluates as the user's doing.
  if (uri && webkit_navigation_action_is_user_gesture(action) && webkit_navigation_action_get_mouse_button(action) != 0 &&
      (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"))) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebHost::on_window_destroyed(GtkWidget*, gpointer data) {
  auto& page = *static_cast<Page*>(data);
  page.window = nullptr;
  page.view = nullptr;
}

}  // namespace zunivo
