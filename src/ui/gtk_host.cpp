/*
 * Runs the interface on a GTK window holding one WebKitGTK view, with the GLib main loop as the
 * interface thread's loop. create builds a web context whose custom scheme serves the page shell
 * and runtime.js directly and hands every other path to a worker thread running answer_route; the
 * answer is finished back on the loop through post. The page talks back through the "tw" script
 * message handler into receive, and deliver sends to it as evaluated script, dropped until the
 * first load finishes, when replay rebuilds the whole page. GTK signals keep Parts::place current
 * for place(). GlibLoop wraps each task or tick in a heap std::function that GLib frees through
 * drop_task.
 */
#include "ui/gtk_host.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <string_view>
#include <thread>

#include "ui/assets.h"
#include "ui/image.h"

namespace tarnwick::ui {

namespace {

// Registered with the web context and the security manager below; it must match the prefix of
// kPageAddress and of the script address inside kPage.
constexpr const char* kScheme = "tarnwick";
constexpr const char* kPageAddress = "tarnwick://app/";
// The shell page: its only script is runtime.js from the same scheme, which the scheme handler
// answers from assets::kRuntimeJs. Its background matches paint_dark and the view's background
// colour.
constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tarnwick</title>"
    "<style>html,body{background:#18181b;margin:0}</style></head>"
    "<body><script src=\"tarnwick://app/runtime.js\"></script></body></html>";

// The window's own background is the page's from the start: the theme's light grey would show
// for a moment before the page draws.
void paint_dark(GtkWidget* window) {
  // The style context keeps the provider once it is added, so the local reference is dropped at
  // the end.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #18181b; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Only an X11 display gives true; elsewhere follow_place never reads a position and x and y keep
// whatever they held before.
bool knows_its_place(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(window));
#else
  (void)window;
  return false;
#endif
}

// Keeps `place` up to date as the user moves, resizes, maximizes and restores the window.
void follow_place(GtkWidget* window, WindowPlace& place) {
  // While maximized nothing is recorded, so place keeps the restored size and position to reopen
  // with. Returning FALSE lets GTK go on handling the event.
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto& known = *static_cast<WindowPlace*>(data);
                     if (known.maximized) return FALSE;
                     gtk_window_get_size(GTK_WINDOW(widget), &known.width, &known.height);
                     if (knows_its_place(widget)) {
                       int x = 0;
                       int y = 0;
                       gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
                       known.x = x;
                       known.y = y;
                     }
                     return FALSE;
                   }),
                   &place);
  // The pointer given is Parts::place, which outlives the window because ~GtkHost destroys the
  // window while parts_ still exists.
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     static_cast<WindowPlace*>(data)->maximized =
                         (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     return FALSE;
                   }),
                   &place);
}

// A one-shot idle callback: G_SOURCE_REMOVE makes GLib drop the source, which then calls drop_task
// to delete the std::function.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// G_SOURCE_CONTINUE keeps the timeout firing until cancel removes it; only then does drop_task
// free the tick.
gboolean run_tick(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

// Answers a request of our scheme with bytes; on the interface thread.
void finish(WebKitURISchemeRequest* request, int status, const std::string& type,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  // The body moves to the heap and its lifetime is tied to the stream through the "tarnwick-body"
  // object data; the stream's own free callback does nothing, so the string is deleted once, when
  // the stream goes away.
  auto* copy = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      copy->data(), static_cast<gssize>(copy->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "tarnwick-body", copy, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(copy->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type is left out here because it is set above from type; for example a route header
  // "Content-Type: video/mp4" arrives as type and is not appended twice.
  for (const auto& [name, value] : headers)
    if (name != "Content-Type") soup_message_headers_append(fields, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The local references are released once the response has been handed to the request.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// Also called from worker threads: the scheme handler's worker posts its finished answer through
// here. drop_task frees the function after it runs or if the source is removed before running.
void GlibLoop::post(std::function<void()> task) {
  // Always queued, never run on the spot (as g_main_context_invoke would on the loop's own
  // thread): a render must not start inside the event handler that asked for it.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), drop_task);
}

TimerId GlibLoop::every(std::chrono::milliseconds interval, std::function<void()> tick) {
  // The GLib source id is returned as the TimerId, and cancel hands it back to g_source_remove.
  return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()), run_tick,
                            new std::function<void()>(std::move(tick)), drop_task);
}

// Removing the source makes GLib call drop_task on the stored tick.
void GlibLoop::cancel(TimerId timer) { g_source_remove(static_cast<guint>(timer)); }

bool open_display() {
  // GTK takes the Wayland display where there is one, else the X display.
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  // With neither variable set, or both empty, GTK is not touched at all and the result is false.
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
  return gtk_init_check(nullptr, nullptr);
}

// Holds the GTK and WebKit objects out of the header; page_ready stays false until the first
// finished load, and deliver drops messages until then.
struct GtkHost::Parts {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool page_ready = false;
  WindowPlace place;
};

// Private: create is the only way to build a host.
GtkHost::GtkHost(GlibLoop& loop) : Host(loop), parts_(std::make_unique<Parts>()) {}

GtkHost::~GtkHost() {
  if (parts_->window) gtk_widget_destroy(parts_->window);
}

// Builds context, view and window in that order, wires every signal to the raw host pointer, and
// starts loading the page; the window is only shown by run.
Result<std::unique_ptr<GtkHost>> GtkHost::create(GlibLoop& loop, const WindowOptions& options) {
  std::unique_ptr<GtkHost> host(new GtkHost(loop));
  GtkHost* self = host.get();
  Parts& parts = *host->parts_;

  // WebKit keeps its storage in the data folder and its cache in a "cache" folder under it.
  const std::string data_folder = options.data_folder.string();
  const std::string cache = (options.data_folder / "cache").string();
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  // The handler's data is the raw host pointer with no destroy notify, so the host must outlive
  // the context.
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* host_of = static_cast<GtkHost*>(data);
        const std::string path = webkit_uri_scheme_request_get_path(request);
        // The root path or an empty one gets the shell, marked no-store so it is not cached.
        if (path == "/" || path.empty()) {
          finish(request, 200, "text/html; charset=utf-8", {{"Cache-Control", "no-store"}}, kPage);
          return;
        }
        if (path == "/runtime.js") {
          finish(request, 200, "text/javascript; charset=utf-8", {}, std::string(assets::kRuntimeJs));
          return;
        }
        // An asset route: answered on a worker, finished back on the interface thread.
        RouteRequest route{path, std::nullopt};
        // A Range header from the page is carried to the route handler in route.range; none leaves
        // it empty.
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
          if (const char* range = soup_message_headers_get_one(headers, "Range")) route.range = range;
        // The extra reference keeps the request alive on the worker until the posted finish
        // releases it.
        g_object_ref(request);
        // Each asset request gets its own detached thread; answer_route takes the routes mutex, so
        // routes can still be registered meanwhile.
        std::thread([host_of, request, route] {
          RouteResponse answer = host_of->answer_route(route);
          host_of->loop().post([request, answer = std::move(answer)]() mutable {
            // Octet-stream unless the route gave a Content-Type; if it gave several, the last one
            // wins.
            std::string type = "application/octet-stream";
            for (const auto& [name, value] : answer.headers)
              if (name == "Content-Type") type = value;
            finish(request, answer.status, type, answer.headers, std::move(answer.body));
            g_object_unref(request);
          });
        }).detach();
      },
      self, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled lets the page served from it load its runtime and
  // assets from the same scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  parts.content = webkit_user_content_manager_new();
  // The "::tw" detail must match the name registered below. The message value is turned into a
  // string and receive parses it as JSON.
  g_signal_connect(parts.content, "script-message-received::tw",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     char* text = jsc_value_to_string(value);
                     static_cast<GtkHost*>(data)->receive(text);
                     g_free(text);
                   }),
                   self);
  webkit_user_content_manager_register_script_message_handler(parts.content, "tw");

  parts.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            parts.content, nullptr));
  g_object_unref(context);
  // The same #18181b as the shell page and the window, as fractions of 255.
  const GdkRGBA background{0x18 / 255.0, 0x18 / 255.0, 0x1b / 255.0, 1.0};
  webkit_web_view_set_background_color(parts.view, &background);
  // On every finished load, including a reload, page_ready is set first so deliver passes messages
  // through, then replay sends a full reset batch of the current tree and each installed script.
  g_signal_connect(parts.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* loaded = static_cast<GtkHost*>(data);
                     loaded->parts_->page_ready = true;
                     for (auto& message : loaded->replay()) loaded->deliver(std::move(message));
                   }),
                   self);

  parts.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(parts.window), options.title.c_str());
  paint_dark(parts.window);
  // The host's own copy is what follow_place updates; options stays as given.
  parts.place = options.place;
  gtk_window_set_default_size(GTK_WINDOW(parts.window), options.place.width, options.place.height);
  // A position is applied only when both coordinates are known.
  if (options.place.x && options.place.y) gtk_window_move(GTK_WINDOW(parts.window), *options.place.x, *options.place.y);
  if (options.place.maximized) gtk_window_maximize(GTK_WINDOW(parts.window));
  follow_place(parts.window, parts.place);
  // The decoded image is scaled to 64 × 64 RGBA at 8 bits, so each row is 64 × 4 = 256 bytes; the
  // pixbuf's free callback deletes the pixel vector.
  if (auto decoded = decode_png(options.icon_png)) {
    RgbaImage icon = resize_lanczos3(*decoded, 64, 64);
    auto* pixels = new std::vector<std::uint8_t>(std::move(icon.pixels));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, 64, 64, 64 * 4,
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
    gtk_window_set_icon(GTK_WINDOW(parts.window), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(parts.window), GTK_WIDGET(parts.view));
  // TRUE stops GTK from destroying the window; request_close runs the close handler, or quit when
  // there is none.
  g_signal_connect(parts.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<GtkHost*>(data)->request_close();
                     return TRUE;  // the window stays; what happens to it is the close handler's
                   }),
                   self);
  // The property changes both on gaining and on losing focus; only gaining calls activated.
  g_signal_connect(parts.window, "notify::is-active", G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer data) {
                     if (gtk_window_is_active(window)) static_cast<GtkHost*>(data)->activated();
                   }),
                   self);
  webkit_web_view_load_uri(parts.view, kPageAddress);
  return host;
}

// Blocks in gtk_main until quit calls gtk_main_quit.
void GtkHost::run() {
  gtk_widget_show_all(parts_->window);
  gtk_main();
}

WindowPlace GtkHost::place() const { return parts_->place; }

void GtkHost::choose_folder(const std::string& title, const std::filesystem::path& start,
                            std::function<void(std::optional<std::filesystem::path>)> chosen) {
  // The native chooser: the desktop's own dialog through its portal where there is one.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(parts_->window),
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  std::error_code error;
  // The error_code form keeps is_directory from throwing; a missing or unreadable start leaves the
  // chooser's own default folder.
  if (!start.empty() && std::filesystem::is_directory(start, error))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  // The callback is heap-owned and taken back by a unique_ptr in the response handler, so it is
  // freed after the one response.
  auto* callback = new std::function<void(std::optional<std::filesystem::path>)>(std::move(chosen));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::filesystem::path>)>> done(
                         static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data));
                     std::optional<std::filesystem::path> folder;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
                       if (name != nullptr) folder = std::filesystem::path(name);
                       g_free(name);
                     }
                     // The dialog's reference is dropped once it has answered; the chosen name was
                     // already copied into folder.
                     g_object_unref(native);
                     (*done)(folder);
                   }),
                   callback);
  // Returns at once; the answer arrives later on the loop through the response signal.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkHost::deliver(std::string message) {
  if (!parts_->page_ready) return;  // a page that loads later gets the whole state then
  // The message is JSON text spliced in as the argument literal; the result of the evaluation is
  // ignored.
  const std::string script = "twRuntime.receive(" + message + ")";
  webkit_web_view_evaluate_javascript(parts_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkHost::show() {
  // Deiconifying first brings a minimized window back as well as a hidden one.
  gtk_window_deiconify(GTK_WINDOW(parts_->window));
  gtk_widget_show_all(parts_->window);
}

void GtkHost::hide() {
  gtk_widget_hide(parts_->window);
  // The unmap request is sent and done by the X server when the round trip returns.
  gdk_display_sync(gtk_widget_get_display(parts_->window));
}

bool GtkHost::can_minimize() const {
  GdkDisplay* display = gtk_widget_get_display(parts_->window);
#ifdef GDK_WINDOWING_X11
  // An X11 window manager says whether it minimizes; without one nothing would.
  if (GDK_IS_X11_DISPLAY(display))
    return gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                               gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN"));
#endif
  (void)display;
  // A Wayland desktop doesn't say; these keep minimized windows in a taskbar or dock, where the
  // user can bring them back. Others (sway and its kin) have no minimizing.
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  // Without the variable the desktop is unknown and minimizing is reported unavailable.
  if (desktops == nullptr) return false;
  // The variable is a colon-separated list compared entry by entry: "ubuntu:GNOME" gives "ubuntu"
  // at 0 to 6, then "GNOME" at 7 to 12, which matches.
  for (const std::string_view known : {"GNOME", "KDE", "XFCE", "X-Cinnamon", "MATE", "Budgie", "Unity", "LXQt", "Pantheon"}) {
    const std::string_view all(desktops);
    for (std::size_t at = 0; at <= all.size();) {
      // With no colon left, end clamps to the string's size; a trailing colon or an empty value
      // leaves one empty segment, which matches nothing.
      const auto end = std::min(all.find(':', at), all.size());
      if (all.substr(at, end - at) == known) return true;
      at = end + 1;
    }
  }
  return false;
}

void GtkHost::minimize() {
  gtk_window_iconify(GTK_WINDOW(parts_->window));
  // The iconify request is flushed to the display before returning, as in hide.
  gdk_display_sync(gtk_widget_get_display(parts_->window));
}

void GtkHost::set_title(const std::string& title) { gtk_window_set_title(GTK_WINDOW(parts_->window), title.c_str()); }

// Ends the gtk_main in run; it is also what Host::request_close reaches when no close handler is
// set.
void GtkHost::quit() { gtk_main_quit(); }
void GtkHost::focus() { gtk_window_present(GTK_WINDOW(parts_->window)); }
bool GtkHost::visible() const { return gtk_widget_get_visible(parts_->window); }
bool GtkHost::minimized() const {
  GdkWindow* window = gtk_widget_get_window(parts_->window);
  // Before the widget is realized there is no GdkWindow, and the window counts as not minimized.
  return window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

}  // namespace tarnwick::ui
