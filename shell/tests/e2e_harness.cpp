/*
 * Runs the real shell application in a forked child for end-to-end tests and drives it over a
 * socketpair, with one JSON object per line in each direction. The test side (App) sends {id, op,
 * window, ...}. In the child, Control serves these on the application's main loop and answers {id,
 * ok, value|error}. Its first line is a ready notice without an id. Evaluations and snapshots are
 * answered later from WebKit callbacks, so App matches answers by id. Clicks and keys are real X11
 * input through XTest. Teardown quits or kills the child's whole process group and removes the
 * temporary root.
 */
#include "e2e_harness.h"

#if ZUNIVO_HAVE_XTEST
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
// clang-format on
#endif
#include <fcntl.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app.h"
#include "app_description.h"

namespace zunivo::e2e {
namespace fs = std::filesystem;
using nlohmann::json;

// JSON-encodes text so it can be spliced into JavaScript source as a string literal, for example
// a"b becomes "a\"b".
std::string js(const std::string& text) { return json(text).dump(); }

// Reads the whole file as bytes; if the file cannot be opened, the result is an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// ---- child side: a line-based JSON control channel served on the application's main loop ----

class Control {
 public:
  // The ready notice is sent at once so that App's constructor, which waits for it, can continue.
  Control(Application& app, int fd) : app_(app), fd_(fd) {
    g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Control::on_readable, this);
    send({{"ready", true}});
  }

 private:
  // Bytes are accumulated, and only complete lines are handled; a partial line waits in inbox_ for
  // the next read. End of file or a read error means the test side is gone, so the child exits
  // with 3 without running any cleanup.
  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto& self = *static_cast<Control*>(data);
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {  // the test went away: end the application
      _exit(3);
    }
    self.inbox_.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = self.inbox_.find('\n')) != std::string::npos;) {
      const std::string line = self.inbox_.substr(0, end);
      self.inbox_.erase(0, end + 1);
      self.handle(json::parse(line));
    }
    return G_SOURCE_CONTINUE;
  }

  void send(const json& message) {
    // Replaces invalid UTF-8 (for example from page text) instead of letting dump throw.
    const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // Loops over partial writes and retries on EINTR; any other write failure ends the child with
    // 3.
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(3);
      done += static_cast<size_t>(n);
    }
  }
  void reply(int id, json value) { send({{"id", id}, {"ok", true}, {"value", std::move(value)}}); }
  void fail(int id, const std::string& error) { send({{"id", id}, {"ok", false}, {"error", error}}); }

  // Heap context handed to a WebKit async call; the callback takes ownership and deletes it.
  struct Pending {
    Control* control;
    int id;
    std::string path;
  };

  // "state" and "quit" work without a window. Every other op fails unless the label names both a
  // window and its web view.
  void handle(const json& message) {
    const int id = message.at("id");
    const std::string op = message.at("op");
    const std::string label = message.value("window", "");
    GtkWindow* window = app_.window(label);
    WebKitWebView* view = app_.view(label);
    if (op == "state") {
      // An absent window reports false for all three fields instead of failing.
      return reply(id, {{"exists", window != nullptr},
                        {"visible", window && gtk_widget_get_visible(GTK_WIDGET(window))},
                        {"focused", window && gtk_window_is_active(window)}});
    }
    if (op == "quit") {
      // The reply goes out before quitting, so the test reads its answer before the channel
      // closes.
      reply(id, nullptr);
      g_application_quit(g_application_get_default());
      return;
    }
    if (!window || !view) return fail(id, "window " + label + " does not exist");
    if (op == "eval") {
      const std::string body = message.at("body");
      // The body runs as a function body, so it must "return" its value; a returned promise is
      // awaited before the callback runs.
      webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                     &Control::on_evaluated, new Pending{this, id, {}});
    } else if (op == "navigate") {
      const std::string path = message.at("path");
      // An empty path means reload the current page.
      if (path.empty()) {
        webkit_web_view_reload(view);
        return reply(id, nullptr);
      }
      const char* current = webkit_web_view_get_uri(view);
      // The path is resolved against the view's current URI, so "/panel.html" keeps the scheme and
      // host of the page already shown.
      GUri* base = current ? g_uri_parse(current, G_URI_FLAGS_NONE, nullptr) : nullptr;
      GUri* target = base ? g_uri_parse_relative(base, path.c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
      // This fails when the view has no URI yet or when either part cannot be parsed.
      if (!target) {
        if (base) g_uri_unref(base);
        return fail(id, "cannot resolve " + path);
      }
      char* uri = g_uri_to_string(target);
      webkit_web_view_load_uri(view, uri);
      g_free(uri);
      g_uri_unref(target);
      g_uri_unref(base);
      reply(id, nullptr);
    } else if (op == "close") {
      gtk_window_close(window);
      reply(id, nullptr);
    } else if (op == "hide") {
      gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
      reply(id, nullptr);
    } else if (op == "click") {
      if (std::string error = click(window, view, message.at("x"), message.at("y")); !error.empty()) {
        return fail(id, error);
      }
      reply(id, nullptr);
    } else if (op == "key") {
      if (std::string error = key(window, message.at("keysym")); !error.empty()) return fail(id, error);
      reply(id, nullptr);
    } else if (op == "snapshot") {
      const auto region =
          message.value("whole_page", false) ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE;
      webkit_web_view_get_snapshot(view, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &Control::on_snapshot,
                                   new Pending{this, id, message.at("path")});
    } else {
      fail(id, "unknown op " + op);
    }
  }

  // An undefined result and a value that cannot be turned into JSON both reply null. Anything else
  // goes through JSON text and is parsed back.
  static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      pending->control->fail(pending->id, error ? error->message : "evaluation failed");
      if (error) g_error_free(error);
      return;
    }
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    json parsed = text ? json::parse(text, nullptr, false) : json();
    g_free(text);
    g_object_unref(value);
    pending->control->reply(pending->id, parsed.is_discarded() ? json() : parsed);
  }

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!texture) {
      pending->control->fail(pending->id, error ? error->message : "snapshot failed");
      if (error) g_error_free(error);
      return;
    }
    // The path is already absolute, having been resolved on the test side.
    const bool saved = gdk_texture_save_to_png(texture, pending->path.c_str());
    g_object_unref(texture);
    saved ? pending->control->reply(pending->id, nullptr) : pending->control->fail(pending->id, "png not written");
  }

#if ZUNIVO_HAVE_XTEST
  // Returns null when the display is not X11 or the window has no surface yet; otherwise it also
  // fills in the window's X id.
  static Display* x_display(GtkWindow* window, Window* xid) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!GDK_IS_X11_DISPLAY(display) || !surface) return nullptr;
    *xid = gdk_x11_surface_get_xid(surface);
    return gdk_x11_display_get_xdisplay(display);
  }

  // The point (x, y) is relative to the web view. It is shifted by the view's origin inside the
  // window and by the surface transform, then translated to root coordinates. For example, x=10,
  // origin.x=0 and sx=26 give 36 across the window's X surface.
  static std::string click(GtkWindow* window, WebKitWebView* view, double x, double y) {
    Window xid;
    Display* dpy = x_display(window, &xid);
    if (!dpy) return "real input needs the X11 backend";
    graphene_point_t origin;
    const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
    if (!gtk_widget_compute_point(GTK_WIDGET(view), GTK_WIDGET(window), &zero, &origin)) return "view not placed";
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
    int rx, ry;
    Window child;
    XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), static_cast<int>(sx + origin.x + x),
                          static_cast<int>(sy + origin.y + y), &rx, &ry, &child);
    // The pointer must be seen over the page before the press, hence the delays.
    XTestFakeMotionEvent(dpy, -1, rx, ry, 0);
    // Press, then release, each delayed 30 ms after the previous event.
    XTestFakeButtonEvent(dpy, 1, True, 30);
    XTestFakeButtonEvent(dpy, 1, False, 30);
    // Flushes the fake events to the server before the reply is sent.
    XSync(dpy, False);
    return "";
  }

  // Takes a keysym name such as "Return" or "A". When the keycode's unshifted keysym differs from
  // the one asked for (for "A" that keysym is "a"), Shift is held around the key.
  static std::string key(GtkWindow* window, const std::string& name) {
    Window xid;
    Display* dpy = x_display(window, &xid);
    if (!dpy) return "real input needs the X11 backend";
    const KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) return "unknown keysym " + name;
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) return "no key for " + name;
    const bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    // Focus is moved to the window first, so the key events land there.
    XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
    if (shifted) XTestFakeKeyEvent(dpy, shift, True, 0);
    XTestFakeKeyEvent(dpy, code, True, 10);
    XTestFakeKeyEvent(dpy, code, False, 10);
    if (shifted) XTestFakeKeyEvent(dpy, shift, False, 0);
    XSync(dpy, False);
    return "";
  }
#else
  // Built without XTest, both ops always fail with this message.
  static std::string click(GtkWindow*, WebKitWebView*, double, double) { return "real input needs libxtst-dev"; }
  static std::string key(GtkWindow*, const std::string&) { return "real input needs libxtst-dev"; }
#endif

  Application& app_;
  int fd_;
  std::string inbox_;
};

// Runs in the forked child and never returns. The child gets SIGKILL if the test process dies. The
// temporary XDG directories isolate config, data and cache, and the X11 backend is forced so XTest
// input works.
[[noreturn]] void run_child(int fd, const Options& options, const fs::path& root) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setpgid(0, 0);  // the web processes and any agent share the group, so teardown reaches them all
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  // The C library's reasons in a known language, whatever the developer's own.
  setenv("LC_ALL", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  // Copies under test never meet on the stage server's saved port (nor on a copy the developer has open).
  setenv("ZUNIVO_MIRROR_PORT", "0", 1);
  // Applied last, so a test's own variables override the defaults set above.
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);

  std::vector<std::string> args{"zunivo"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::unique_ptr<Control> control;
  // Control is created from the callback that AppOptions receives, and it stays alive in this
  // frame until the process exits.
  Application app(
      AppOptions{args, options.agent, [&](Application& self) { control = std::make_unique<Control>(self, fd); }});
  const int status = app.run();
  // _exit skips destructors and atexit handlers.
  _exit(status);
}

}  // namespace

// ---- test side ----

App::App(Options options) {
  if (!std::getenv("DISPLAY")) throw std::runtime_error("e2e tests need an X display: run them under xvfb-run");
  // mkdtemp gives a unique root; its config, data and cache folders are the ones the child's XDG
  // variables point at.
  char pattern[] = "/tmp/zunivo-e2e-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  config_home_ = root_ / "config";
  data_home_ = root_ / "data";
  for (const char* sub : {"config", "data", "cache"}) fs::create_directories(root_ / sub);

  int fds[2];
  // With SOCK_CLOEXEC, neither end leaks into programs the child executes. Each side closes the
  // end it does not use.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(fds[0]);
    run_child(fds[1], options, root_);
  }
  ::close(fds[1]);
  socket_ = fds[0];

  try {
    // An empty message sends nothing and waits with id 0, which matches only the ready notice.
    request(json::object(), 30s);  // the first line is the child's ready notice
    if (options.wait_for_pages) {
      waitFor("main", "document.readyState === 'complete' && !!window.__ZUNIVO_SHELL__", 30s);
      waitFor("panel", "document.readyState === 'complete' && !!window.__ZUNIVO_SHELL__", 30s);
    }
  } catch (...) {
    teardown();
    throw;
  }
}

App::~App() { teardown(); }

// Order: a polite quit, then SIGKILL to the whole group (negative pid), reap, close the socket,
// and remove the root unless ZUNIVO_KEEP_E2E is set. Resetting pid_, socket_ and root_ makes a
// second call do nothing.
void App::teardown() {
  if (pid_ > 0 && !exited_) {
    try {
      quit();
    } catch (...) {
    }
  }
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);  // anything the application left behind
    if (!exited_) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  std::error_code ec;
  if (!root_.empty() && !std::getenv("ZUNIVO_KEEP_E2E")) fs::remove_all(root_, ec);
  root_.clear();
}

// Answers carrying another id are dropped, such as late replies to a request that already timed
// out. An answer with ok false is thrown as its error text.
json App::request(json message, std::chrono::milliseconds timeout) {
  if (exited_) throw std::runtime_error("the application has exited");
  int id = 0;
  if (!message.empty()) {
    id = next_id_++;
    message["id"] = id;
    const std::string line = message.dump() + "\n";
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(socket_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the application has gone");
      done += static_cast<size_t>(n);
    }
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (size_t end; (end = inbox_.find('\n')) != std::string::npos;) {
      const json answer = json::parse(inbox_.substr(0, end));
      inbox_.erase(0, end + 1);
      if (id == 0 && answer.contains("ready")) return nullptr;
      if (answer.value("id", -1) != id) continue;
      if (!answer.value("ok", false)) throw std::runtime_error(answer.value("error", std::string("failed")));
      return answer["value"];
    }
    // Time left to the shared deadline; it is also used as the poll timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // say which request went unanswered: a test with many evals is otherwise hard to read from a log
      std::string what = message.value("op", std::string("ready notice"));
      // The timeout message names the op and the first 160 characters of an eval body.
      if (message.contains("body")) what += " " + message["body"].get<std::string>().substr(0, 160);
      dumpStacks();
      throw std::runtime_error("no answer from the application within the time limit to: " + what);
    }
    pollfd p{socket_, POLLIN, 0};
    // A poll timeout or error goes back to the loop, where the deadline check decides.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(socket_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file means the child is gone: it is reaped and its exit code or signal is reported.
    if (n <= 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = status;
      throw std::runtime_error("the application exited (" +
                               (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status))) +
                               "; its standard error is above)");
    }
    inbox_.append(buffer, static_cast<size_t>(n));
  }
}

// Runs at most once per App, only while the child is alive and gdb is present; gdb attaches and
// prints up to 20 frames per thread to stderr.
void App::dumpStacks() {
  // Once per run: where the program's threads wait is what tells a hang from a slow machine.
  if (stacks_dumped_ || pid_ <= 0 || exited_ || ::access("/usr/bin/gdb", X_OK) != 0) return;
  stacks_dumped_ = true;
  std::cerr << "--- the application's threads (pid " << pid_ << ") when it stopped answering:" << std::endl;
  const std::string command =
      "/usr/bin/gdb -q -batch -p " + std::to_string(pid_) + " -ex 'thread apply all bt 20' </dev/null 1>&2 2>/dev/null";
  [[maybe_unused]] const int status = std::system(command.c_str());
}

void App::navigate(const std::string& window, const std::string& path) {
  request({{"op", "navigate"}, {"window", window}, {"path", path}}, 10s);
}

// The marker lives only in the old document, so the condition is true only once the reloaded page
// is complete and has its keys. An extra condition can be appended.
void App::reloadStage(const std::string& also) {
  eval("main", "window.__before = true; return true");
  navigate("main", "");
  waitFor("main",
          "!window.__before && document.readyState === 'complete' && "
          "document.querySelector('#urna-left .keys') !== null" +
              (also.empty() ? std::string() : " && " + also),
          15s);
}

json App::eval(const std::string& window, const std::string& body, std::chrono::milliseconds timeout) {
  return request({{"op", "eval"}, {"window", window}, {"body", body}}, timeout);
}

// Polls every 40 ms, giving each eval 5 s. Errors, such as from a page mid-navigation, are retried
// unless the app has exited. The deadline is checked after each attempt, so at least one attempt
// is always made. On timeout, the message carries the last value or error.
void App::waitFor(const std::string& window, const std::string& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string last;
  for (;;) {
    try {
      const json value = eval(window, "return !!(" + condition + ");", 5s);
      if (value == true) return;
      last = value.dump();
    } catch (const std::exception& e) {
      if (exited_) throw;
      last = e.what();
    }
    if (Clock::now() > deadline) {
      throw std::runtime_error("waitFor(" + window + ", " + condition + ") timed out; last: " + last);
    }
    std::this_thread::sleep_for(40ms);
  }
}

void App::click(const std::string& window, const std::string& selector) {
  // Scrolls the element into view and returns its centre in viewport coordinates. A missing
  // element throws inside the page, which makes the request fail.
  const json centre = eval(window, "const e = document.querySelector(" + js(selector) +
                                       "); if (!e) throw new Error('no element ' + " + js(selector) +
                                       "); e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
                                       " return [r.left + r.width / 2, r.top + r.height / 2];");
  clickAt(window, centre[0].get<double>(), centre[1].get<double>());
}

void App::clickAt(const std::string& window, double x, double y) {
  request({{"op", "click"}, {"window", window}, {"x", x}, {"y", y}}, 10s);
}

void App::key(const std::string& window, const std::string& keysym) {
  request({{"op", "key"}, {"window", window}, {"keysym", keysym}}, 10s);
}

// Each of these queries sends its own "state" request.
bool App::exists(const std::string& window) { return request({{"op", "state"}, {"window", window}}, 10s)["exists"]; }
bool App::visible(const std::string& window) { return request({{"op", "state"}, {"window", window}}, 10s)["visible"]; }
bool App::focused(const std::string& window) { return request({{"op", "state"}, {"window", window}}, 10s)["focused"]; }
void App::close(const std::string& window) { request({{"op", "close"}, {"window", window}}, 10s); }
void App::hide(const std::string& window) { request({{"op", "hide"}, {"window", window}}, 10s); }

// Polls waitpid without blocking. The status becomes the exit code, or 128 plus the signal number.
int App::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  bool channel_closed = false;
  while (!exited_) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() > deadline) throw std::runtime_error("the application did not end within the time limit");
    // its control channel closes as it ends; after that only the exit step is left to wait for
    pollfd p{socket_, POLLIN, 0};
    char buffer[4096];
    // Once the channel is at end of file, poll would return immediately, so the loop sleeps
    // instead to avoid spinning.
    if (!channel_closed && ::poll(&p, 1, 50) > 0) channel_closed = ::read(socket_, buffer, sizeof buffer) <= 0;
    if (channel_closed) std::this_thread::sleep_for(20ms);
  }
  return status_;
}

void App::snapshot(const std::string& window, const fs::path& png, bool whole_page) {
  // The PNG path is resolved against the test's working directory before it is sent.
  request({{"op", "snapshot"}, {"window", window}, {"path", fs::absolute(png).string()}, {"whole_page", whole_page}},
          20s);
}

// Both directories are the XDG homes handed to the child, joined with the app id.
fs::path App::configDir() const { return config_home_ / kAppId; }
fs::path App::dataDir() const { return data_home_ / kAppId; }

// The quit request may throw when the channel closes during exit; that counts as success if the
// child has been reaped.
int App::quit() {
  if (exited_) return status_;
  try {
    request({{"op", "quit"}}, 10s);
  } catch (...) {
    if (exited_) return status_;
  }
  // Wait for the exit step to finish.
  for (int i = 0; i < 200 && !exited_; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(25ms);
  }
  if (!exited_) {
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
    status_ = -1;
  }
  return status_;
}

}  // namespace zunivo::e2e
