/*
 * Puts the program's item in the desktop's tray through Ayatana AppIndicator, but only after a
 * session bus has been found and reached. create writes the tray artwork into a folder under the
 * user's runtime directory, builds a GTK menu whose items call the handlers in Actions, and keeps
 * the indicator, the widgets and the last applied TrayLook together in Parts. update compares each
 * new TrayLook with that stored one and touches only the widgets whose value differs.
 * shown_by_desktop separately asks the StatusNotifierWatcher over D-Bus whether a host is
 * registered.
 */
#include "app/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/assets.h"
#include "base/files.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

// Names both the PNG written by icon_folder and the icon the indicator looks up in that folder, so
// the two must stay equal.
constexpr const char* kIconName = "tarnwick-tray";

// The indicator takes its icon from a file: our artwork, written where this session keeps its
// runtime files.
std::optional<fs::path> icon_folder() {
  const fs::path folder = fs::path(g_get_user_runtime_dir()) / "tarnwick" / "icons";
  std::error_code error;
  // A folder that already exists is no error here; any failure gives nullopt, and create then
  // passes a null path to the indicator.
  fs::create_directories(folder, error);
  if (error) return std::nullopt;
  // The embedded PNG bytes are viewed without copying and written again on every call.
  const std::string_view bytes(reinterpret_cast<const char*>(assets::kTrayPng.data()), assets::kTrayPng.size());
  if (!write_atomic(folder / (std::string(kIconName) + ".png"), bytes)) return std::nullopt;
  return folder;
}

template <class Handler>
void on_activate(GtkWidget* item, Handler* handler) {
  // The unary plus turns the captureless lambda into the plain function pointer G_CALLBACK needs;
  // the handler travels as user data, so the pointed-to std::function must outlive the menu item.
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* call = static_cast<Handler*>(data);
                     // An empty std::function is skipped, so an action left unset makes its item
                     // do nothing.
                     if (*call) (*call)();
                   }),
                   handler);
}

}  // namespace

struct Tray::Parts {
  Actions actions;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* toggle_item = nullptr;
  GtkWidget* mark_item = nullptr;
  // The look last applied; update compares against it, so it must describe what the widgets really
  // show.
  TrayLook shown;

  ~Parts() {
    // Drops the reference taken by app_indicator_new_with_path.
    if (indicator != nullptr) g_object_unref(indicator);
  }
};

namespace {

// The session's own bus: named in the environment or at its place in the runtime folder. GLib
// would otherwise start a bus of its own for the X display (with dbus-x11 installed), where no
// desktop listens.
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A non-empty address counts at once, without checking that it leads anywhere.
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  // The error_code overload keeps a missing runtime folder from throwing; it just gives false.
  return runtime != nullptr && *runtime != '\0' &&
         std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ignored);
}

bool session_bus_reachable() {
  if (!session_bus_named()) return false;
  GError* error = nullptr;
  // Only whether a connection can be had matters, so the reference is dropped again right away.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

}  // namespace

std::unique_ptr<Tray> Tray::create(Actions actions) {
  // Without a session bus there is no desktop to show the item, and the indicator library
  // crashes on its fallback path.
  if (!session_bus_reachable()) return nullptr;
  // Parts lives on the heap, so the addresses of its Actions handed to on_activate stay valid when
  // the unique_ptr moves into the Tray.
  auto parts = std::make_unique<Parts>();
  parts->actions = std::move(actions);
  const auto folder = icon_folder();
  parts->indicator = app_indicator_new_with_path("tarnwick", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 folder ? folder->c_str() : nullptr);
  // Returning here destroys parts, which unrefs nothing because the indicator is null.
  if (parts->indicator == nullptr) return nullptr;
  app_indicator_set_title(parts->indicator, "Tarnwick");

  parts->menu = gtk_menu_new();
  parts->toggle_item = gtk_menu_item_new_with_label("Start Recording");
  GtkWidget* show = gtk_menu_item_new_with_label("Show Tarnwick");
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  parts->mark_item = gtk_menu_item_new_with_label("Mark a zoom");
  // Starts disabled to match TrayLook's default can_mark of false; update enables it once a look
  // asks for it.
  gtk_widget_set_sensitive(parts->mark_item, FALSE);
  on_activate(parts->toggle_item, &parts->actions.toggle);
  on_activate(parts->mark_item, &parts->actions.mark);
  on_activate(show, &parts->actions.show);
  on_activate(quit, &parts->actions.quit);
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), parts->toggle_item);
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), parts->mark_item);
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), show);
  // The item exists only when its handler was given, so a caller without that action gets no dead
  // entry.
  if (parts->actions.choose_screen) {
    GtkWidget* choose = gtk_menu_item_new_with_label("Choose Another Screen");
    on_activate(choose, &parts->actions.choose_screen);
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), choose);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), quit);
  gtk_widget_show_all(parts->menu);
  app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Matches the label just given to the toggle item, so the first update with "Start Recording"
  // changes nothing; the empty label, enabled item and false can_mark match the defaults too.
  parts->shown.item_text = "Start Recording";
  return std::unique_ptr<Tray>(new Tray(std::move(parts)));
}

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Tray::~Tray() = default;

void Tray::update(const TrayLook& look) {
  TrayLook& shown = parts_->shown;
  // The third argument is the guide string the indicator uses to reserve room for the label, sized
  // here for a dot and a minutes:seconds time.
  if (look.label != shown.label) app_indicator_set_label(parts_->indicator, look.label.c_str(), "\u25CF 00:00");
  if (look.item_text != shown.item_text)
    gtk_menu_item_set_label(GTK_MENU_ITEM(parts_->toggle_item), look.item_text.c_str());
  if (look.item_enabled != shown.item_enabled) gtk_widget_set_sensitive(parts_->toggle_item, look.item_enabled);
  if (look.can_mark != shown.can_mark) gtk_widget_set_sensitive(parts_->mark_item, look.can_mark);
  shown = look;
}

bool Tray::shown_by_desktop() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // NO_AUTO_START keeps the query from launching a watcher that isn't running, and the call waits
  // at most 1000 ms; a failure or timeout reads as "not shown".
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A reply that is not a boolean counts as no host registered.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

}  // namespace tarnwick::platform
