/*
 * Asks the desktop's portal, over the session D-Bus, for a screen cast and for global shortcuts.
 * `start_screen_cast` reads the portal's version and cursor modes, then runs CreateSession,
 * SelectSources and Start in turn. Each step goes through `Conversation::request`, which waits on
 * a private main context for the Response signal of a request object whose path is built from the
 * bus's unique name and a token. `PortalCast` then holds the bus reference and the session path,
 * and closes the session when dropped. `bind_global_shortcuts` follows the same pattern, and
 * `PortalShortcut` hears Activated signals for its session on its own thread.
 */
#include "capture/portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

namespace tarnwick::capture {

// Given by `bus_error` and `portal_number` whenever the error or the reply's shape means no portal
// or back-end answers, in place of the bus's own wording.
const char* const kNoScreenCastPortal =
    "Recording on Wayland needs xdg-desktop-portal and a screen-sharing back-end for this desktop "
    "(xdg-desktop-portal-gnome, -kde or -wlr); install the one for your desktop and log in again";

namespace {

using namespace std::chrono_literals;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// Passed as SelectSources' "types" option, so only monitors are offered; `kPersistUntilRevoked`
// goes out as "persist_mode" from portal version 4.
constexpr std::uint32_t kMonitor = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Milliseconds, as GDBus takes them, for each synchronous call; separate from the patience given
// to a request's later Response.
constexpr int kCallMs = 10'000;
// How long a step may take before its answer: the dialog in which the user chooses a screen is
// waited for much longer than the rest.
constexpr auto kStepPatience = 20s;
constexpr auto kChoicePatience = 5min;

// unique_ptr calls these deleters only for non-null pointers, so wrapping the out-parameter of a
// call that succeeded costs nothing.
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct VariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Each of these errors is reported as `kNoScreenCastPortal` by `bus_error` rather than with the
// bus's own message.
bool missing_portal(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY);
}

// `error` must not be null; callers pass it only after a call has failed.
Error bus_error(const GError* error) {
  if (missing_portal(error)) return Error(kNoScreenCastPortal);
  return Error(error->message);
}

// The connection returned carries one reference that the caller must unref; on failure GLib has
// filled in the error, so its message is read.
Result<GDBusConnection*> session_bus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr)
    return fail(fmt::format("there is no session bus to reach the desktop's portal ({})", error->message));
  return bus;
}

// Reads one uint32 property through Properties.Get; the reply's "(v)" is unboxed, and a value of
// any other type counts as no portal.
Result<std::uint32_t> portal_number(GDBusConnection* bus, const char* property, const char* interface = kScreenCast) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                               g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                               G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) return fail(bus_error(error.get()));
  // Unpacking "(v)" gives a new reference, which `value` takes over.
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantPtr value(boxed);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return fail(kNoScreenCastPortal);
  return g_variant_get_uint32(value.get());
}

// For a version-1 portal, `cursor_modes` keeps its default, since the property is not asked for.
Result<CastFacts> facts_on(GDBusConnection* bus) {
  CastFacts facts;
  auto version = portal_number(bus, "version");
  if (!version) return fail(std::move(version.error()));
  facts.version = *version;
  // The first version had no cursor modes; its streams show the pointer.
  if (facts.version >= 2) {
    auto modes = portal_number(bus, "AvailableCursorModes");
    if (!modes) return fail(std::move(modes.error()));
    facts.cursor_modes = *modes;
  }
  return facts;
}

// A name unique to this process for the portal's request and session objects.
std::string next_token(std::string_view what) {
  // Atomic so that tokens made on different threads still differ; the first call in a process ends
  // in 1, e.g. "tarnwick_create_<pid>_1".
  static std::atomic<unsigned> counter{0};
  return fmt::format("tarnwick_{}_{}_{}", what, ::getpid(), ++counter);
}

// One conversation with the portal, on a main context of its own, so that the answers arrive on
// the thread that waits for them, whatever else runs on the program's main loop.
class Conversation {
 public:
  // Making the context thread-default means signal subscriptions made afterwards on this thread
  // deliver to it. The unique name drops its leading ':' and turns dots into underscores, so
  // ":1.42" becomes "1_42", the form used in request paths.
  explicit Conversation(GDBusConnection* bus) : bus_(bus), context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    const char* unique = g_dbus_connection_get_unique_name(bus_);
    sender_ = unique != nullptr ? unique + 1 : "";
    std::replace(sender_.begin(), sender_.end(), '.', '_');
  }
  // The pop must happen on the thread that pushed, so a Conversation lives and dies on one thread.
  ~Conversation() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Calls `method` with `arguments` (whose last member is the options, to which the request's
  // handle token is added here) and waits for the request's answer: its results, or why not.
  Result<VariantPtr> request(const char* method, const std::string& token, GVariant* arguments,
                             std::chrono::seconds patience, const char* interface = kScreenCast) {
    // The request path is worked out and subscribed to before the call is made, so a Response sent
    // before the call returns is still caught.
    const std::string path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_, token);
    Answer answer;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);

    GError* raw = nullptr;
    VariantPtr handle(g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, interface, method, arguments,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr,
                                                  &raw));
    ErrorPtr error(raw);
    if (handle) {
      // The timeout starts only once the call has returned a handle, and it counts whole seconds.
      GSource* timeout = g_timeout_source_new_seconds(static_cast<guint>(patience.count()));
      g_source_set_callback(timeout, on_timeout, &answer, nullptr);
      g_source_attach(timeout, context_);
      while (!answer.code && !answer.timed_out) g_main_context_iteration(context_, TRUE);
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
    // Unsubscribed on every path before returning, because the callback holds the address of
    // `answer` on this frame.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    // Checked in order: the call itself failed, no answer came in time, the user cancelled (code
    // 1), or any other non-zero code.
    if (!handle) return fail(bus_error(error.get()).context(method));
    if (answer.timed_out) return fail(fmt::format("{}: the desktop gave no answer", method));
    // Marked Cancelled so that callers can tell a user's refusal from a failure.
    if (*answer.code == 1) return fail("Screen sharing was cancelled; nothing was recorded", ErrorKind::Cancelled);
    if (*answer.code != 0) return fail(fmt::format("{}: the desktop refused to share the screen", method));
    return std::move(answer.results);
  }

 private:
  // `code` stays empty until the Response arrives; `results` owns the dictionary it carried.
  struct Answer {
    std::optional<std::uint32_t> code;
    VariantPtr results;
    bool timed_out = false;
  };

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto& answer = *static_cast<Answer*>(data);
    guint32 code = 2;
    GVariant* results = nullptr;
    // "@a{sv}" yields a new reference, which `results` takes over; a second Response would release
    // the first one's results.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    answer.code = code;
    answer.results.reset(results);
  }

  static gboolean on_timeout(gpointer data) {
    static_cast<Answer*>(data)->timed_out = true;
    // Fires only once; `request` then stops iterating and destroys the source.
    return G_SOURCE_REMOVE;
  }

  GDBusConnection* bus_;
  GMainContext* context_;
  std::string sender_;
};

std::optional<std::string> string_member(GVariant* dictionary, const char* key) {
  const gchar* value = nullptr;
  // "&s" borrows the string from the dictionary, so it is copied before the dictionary can go; a
  // missing key gives nothing.
  if (!g_variant_lookup(dictionary, key, "&s", &value) || value == nullptr) return std::nullopt;
  return std::string(value);
}

// The cursor mode to ask for: the one wanted when the desktop has it, else the one that shows the
// pointer, else none.
std::optional<CastCursor> cursor_mode(const CastFacts& facts, CastCursor wanted) {
  // Portal version 1 has no cursor_mode option, so nothing is sent.
  if (facts.version < 2) return std::nullopt;
  // Each mode's enum value is tested as a bit of `cursor_modes`, and the first found wins; e.g.
  // wanting Hidden when only Embedded and Metadata are offered gives Embedded.
  for (CastCursor mode : {wanted, CastCursor::Embedded, CastCursor::Metadata, CastCursor::Hidden}) {
    if (facts.cursor_modes & static_cast<std::uint32_t>(mode)) return mode;
  }
  return std::nullopt;
}

// Holds one bus reference and the session's object path; the public fields are filled in by
// `start_screen_cast` before the cast is handed out.
class PortalCast final : public ScreenCast {
 public:
  PortalCast(GDBusConnection* bus, std::string session) : bus_(bus), session_(std::move(session)) {}
  ~PortalCast() override {
    // Closes the session synchronously; a failure or timeout here is ignored, and the bus
    // reference is released either way.
    VariantPtr ignored(g_dbus_connection_call_sync(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session",
                                                   "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs,
                                                   nullptr, nullptr));
    g_object_unref(bus_);
  }
  PortalCast(const PortalCast&) = delete;
  PortalCast& operator=(const PortalCast&) = delete;

  // Each call asks for a new PipeWire remote; the descriptor that `g_unix_fd_list_get` returns is
  // a duplicate, and the caller owns and closes it.
  Result<int> open_pipewire() override {
    GError* raw = nullptr;
    GUnixFDList* raw_fds = nullptr;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session_.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallMs, nullptr, &raw_fds, nullptr, &raw));
    ErrorPtr error(raw);
    std::unique_ptr<GUnixFDList, ObjectDeleter> fds(raw_fds);
    if (!reply) return fail(bus_error(error.get()).context("OpenPipeWireRemote"));
    // "(h)" is an index into the returned descriptor list, not a descriptor.
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    if (!fds) return fail("OpenPipeWireRemote: the desktop handed over no connection");
    // `raw` is null again here, because the call succeeded, so it can take this call's error.
    const int fd = g_unix_fd_list_get(fds.get(), index, &raw);
    error.reset(raw);
    if (fd < 0) return fail(fmt::format("OpenPipeWireRemote: {}", error ? error->message : "no descriptor"));
    return fd;
  }

  std::uint32_t node() const override { return node_; }
  std::optional<std::pair<int, int>> size() const override { return size_; }
  const std::string& restore_token() const override { return token_; }
  CastCursor cursor() const override { return cursor_; }

  // Stays 0, unset and Embedded until `start_screen_cast` records the stream, size, token and
  // asked-for mode.
  std::uint32_t node_ = 0;
  std::optional<std::pair<int, int>> size_;
  std::string token_;
  CastCursor cursor_ = CastCursor::Embedded;

 private:
  GDBusConnection* bus_;  // one reference, ours
  std::string session_;
};

// The builder takes over the floating `value`, so callers do not unref what they pass.
void add_option(GVariantBuilder& builder, const char* key, GVariant* value) {
  g_variant_builder_add(&builder, "{sv}", key, value);
}

}  // namespace

// Uses a bus reference of its own and releases it before returning, whatever the outcome.
Result<CastFacts> screen_cast_facts() {
  auto bus = session_bus();
  if (!bus) return fail(std::move(bus.error()));
  auto facts = facts_on(*bus);
  // Released on both paths, since `facts` holds no pointer into the bus.
  g_object_unref(*bus);
  return facts;
}

// Until `cast` exists, every failure unrefs the bus by hand; after that, dropping `cast` closes
// the session and releases the bus.
Result<std::unique_ptr<ScreenCast>> start_screen_cast(const CastRequest& request) {
  auto bus = session_bus();
  if (!bus) return fail(std::move(bus.error()));
  auto facts = facts_on(*bus);
  if (!facts) {
    g_object_unref(*bus);
    return fail(std::move(facts.error()));
  }
  Conversation talk(*bus);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // The same token goes into the options and to `request`, which builds from it the path whose
  // Response is awaited.
  const std::string create_token = next_token("create");
  add_option(options, "handle_token", g_variant_new_string(create_token.c_str()));
  add_option(options, "session_handle_token", g_variant_new_string(next_token("session").c_str()));
  // Passing `&options` to `g_variant_new` ends the builder, which is why it is set up afresh
  // before each later step.
  auto created = talk.request("CreateSession", create_token, g_variant_new("(a{sv})", &options), kStepPatience);
  if (!created) {
    g_object_unref(*bus);
    return fail(std::move(created.error()));
  }
  const auto session = string_member(created->get(), "session_handle");
  if (!session || !g_variant_is_object_path(session->c_str())) {
    g_object_unref(*bus);
    return fail("CreateSession: the desktop named no session");
  }
  // From here the session closes when `cast` is dropped.
  auto cast = std::make_unique<PortalCast>(*bus, *session);

  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const std::string select_token = next_token("select");
  add_option(options, "handle_token", g_variant_new_string(select_token.c_str()));
  // Only one monitor is asked for, and only the first stream is read below.
  add_option(options, "types", g_variant_new_uint32(kMonitor));
  add_option(options, "multiple", g_variant_new_boolean(FALSE));
  if (const auto mode = cursor_mode(*facts, request.cursor)) {
    add_option(options, "cursor_mode", g_variant_new_uint32(static_cast<std::uint32_t>(*mode)));
    // Records the mode actually asked for; when none can be sent, the default Embedded stands.
    cast->cursor_ = *mode;
  }
  if (facts->version >= 4) {
    add_option(options, "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    // An empty restore token is not sent.
    if (request.restore_token && !request.restore_token->empty())
      add_option(options, "restore_token", g_variant_new_string(request.restore_token->c_str()));
  }
  auto selected = talk.request("SelectSources", select_token,
                               g_variant_new("(oa{sv})", session->c_str(), &options), kChoicePatience);
  // From here, returning a failure drops `cast`, which closes the half-made session.
  if (!selected) return fail(std::move(selected.error()));

  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const std::string start_token = next_token("start");
  add_option(options, "handle_token", g_variant_new_string(start_token.c_str()));
  auto started = talk.request("Start", start_token, g_variant_new("(osa{sv})", session->c_str(), "", &options),
                              kChoicePatience);
  if (!started) return fail(std::move(started.error()));

  // A restore token comes back only when persistence was asked for, which happens from version 4
  // on.
  if (auto token = string_member(started->get(), "restore_token")) cast->token_ = std::move(*token);
  // Missing, or of another type, gives null, and is reported as no screen shared.
  VariantPtr streams(g_variant_lookup_value(started->get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams || g_variant_n_children(streams.get()) == 0) return fail("Start: the desktop shared no screen");
  guint32 node = 0;
  GVariant* raw_properties = nullptr;
  // Only the first stream is used; its node id names the PipeWire node to read.
  g_variant_get_child(streams.get(), 0, "(u@a{sv})", &node, &raw_properties);
  VariantPtr properties(raw_properties);
  cast->node_ = node;
  gint32 width = 0;
  gint32 height = 0;
  // The size is kept only when both sides are positive; otherwise `size_` stays empty.
  if (g_variant_lookup(properties.get(), "size", "(ii)", &width, &height) && width > 0 && height > 0)
    cast->size_ = std::pair{width, height};
  return std::unique_ptr<ScreenCast>(std::move(cast));
}

namespace {

// A shortcut bound through the portal: its presses are heard on a thread of its own, with a main
// context of its own, whatever loop the rest of the program runs.
class PortalShortcut final : public GlobalShortcut {
 public:
  // Takes over one bus reference. The listener is started last, once every member it uses is set.
  PortalShortcut(GDBusConnection* bus, std::string session, std::vector<ShortcutRequest> shortcuts)
      : bus_(bus), session_(std::move(session)), shortcuts_(std::move(shortcuts)),
        context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    listener_ = std::thread([this] { listen(); });
  }
  PortalShortcut(const PortalShortcut&) = delete;
  PortalShortcut& operator=(const PortalShortcut&) = delete;
  ~PortalShortcut() override {
    // The quit is handed to `context_`, and `join` waits for `listen` to return; only then are the
    // loop and context released and the session closed.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    listener_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    // The session is closed after the listener has unsubscribed, so no Activated signal reaches a
    // half-destroyed object.
    VariantPtr ignored(g_dbus_connection_call_sync(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session",
                                                   "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs,
                                                   nullptr, nullptr));
    g_object_unref(bus_);
  }

 private:
  void listen() {
    // Made thread-default so that the subscription below delivers to `context_`, which `loop_`
    // runs on this thread.
    g_main_context_push_thread_default(context_);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, kPortal, kGlobalShortcuts, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activated,
        this, nullptr);  // the session, an object path, is matched here: a match rule's arg0 is for strings
    g_main_loop_run(loop_);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    g_main_context_pop_thread_default(context_);
  }

  static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto& self = *static_cast<PortalShortcut*>(data);
    // Parameters of any other shape are ignored, so the unpacking below always matches.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    // The session and id strings are borrowed from `parameters`; the options dictionary is a new
    // reference and is dropped at once.
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
    VariantPtr dropped(options);
    // Every request with a matching id and a callback is called, on the listener thread, so a
    // repeated id fires each of its callbacks.
    if (self.session_ != session) return;
    for (const auto& shortcut : self.shortcuts_)
      if (shortcut.id == id && shortcut.activated) shortcut.activated();
  }

  GDBusConnection* bus_;  // one reference, ours
  std::string session_;
  std::vector<ShortcutRequest> shortcuts_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread listener_;
};

}  // namespace

// `owned` releases the bus on every failure, and hands its reference to the PortalShortcut on
// success.
Result<std::unique_ptr<GlobalShortcut>> bind_global_shortcuts(std::vector<ShortcutRequest> requests) {
  auto bus = session_bus();
  if (!bus) return fail(std::move(bus.error()));
  std::unique_ptr<GDBusConnection, ObjectDeleter> owned(*bus);
  // A failure to read the version is reported with this fixed message, whatever the bus error was.
  if (auto version = portal_number(owned.get(), "version", kGlobalShortcuts); !version)
    return fail("the desktop has no portal for global shortcuts");

  std::string session;
  {
    // Scoped so that the conversation's context is popped before the shortcut object and its
    // thread exist.
    Conversation talk(owned.get());
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string create_token = next_token("shortcuts");
    add_option(options, "handle_token", g_variant_new_string(create_token.c_str()));
    add_option(options, "session_handle_token", g_variant_new_string(next_token("shortcut_session").c_str()));
    auto created = talk.request("CreateSession", create_token, g_variant_new("(a{sv})", &options), kStepPatience,
                                kGlobalShortcuts);
    if (!created) return fail(std::move(created.error()));
    const auto handle = string_member(created->get(), "session_handle");
    if (!handle || !g_variant_is_object_path(handle->c_str())) return fail("CreateSession: the desktop named no session");
    session = *handle;

    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    // One entry per request: its id, with the description and preferred trigger as properties.
    for (const auto& request : requests) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      add_option(properties, "description", g_variant_new_string(request.description.c_str()));
      add_option(properties, "preferred_trigger", g_variant_new_string(request.trigger.c_str()));
      g_variant_builder_add(&shortcuts, "(sa{sv})", request.id.c_str(), &properties);
    }
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string bind_token = next_token("bind");
    add_option(options, "handle_token", g_variant_new_string(bind_token.c_str()));
    // The desktop may ask the user to confirm the key, so its answer is waited for as long as a choice.
    auto bound = talk.request("BindShortcuts", bind_token,
                              g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options),
                              kChoicePatience, kGlobalShortcuts);
    if (!bound) {
      // Nothing owns the session yet, so it is closed here before the failure is returned.
      VariantPtr ignored(g_dbus_connection_call_sync(owned.get(), kPortal, session.c_str(),
                                                     "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr));
      return fail(std::move(bound.error()));
    }
  }
  return std::unique_ptr<GlobalShortcut>(
      std::make_unique<PortalShortcut>(owned.release(), std::move(session), std::move(requests)));
}

}  // namespace tarnwick::capture
