/*
 * Tests reveal(), which asks the desktop to show a file, by steering it through PATH and
 * DBUS_SESSION_BUS_ADDRESS. The free tests point the bus at a socket path that nothing listens on,
 * so no file manager can answer, and they put a shell script named xdg-open first on PATH that
 * either records its arguments or fails with a message. The FileManagerOnBus fixture starts a
 * private dbus-daemon, takes the org.freedesktop.FileManager1 name on it and collects the URIs
 * passed to ShowItems. on_call runs only while the test iterates the default GLib main context,
 * which is why that test pumps it in a loop.
 */
#include "app/platform.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Polls 100 times at 50 ms intervals, so it gives up after about five seconds. It waits for a
// non-empty file because the script's redirect creates the file before printf writes to it, and
// reveal can return while xdg-open is still running.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 100; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Reveal, WithoutAFileManagerOnTheBusOpensTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "take");
  const fs::path record = dir / "opened";
  testing::write_text(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > '" + record.string() + "'\n");
  ::chmod((dir / "bin" / "xdg-open").c_str(), 0755);
  ScopedEnv path_env("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  // The address names a socket that is never created, so the bus route fails and reveal falls back
  // to xdg-open.
  ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());

  EXPECT_EQ(reveal(dir / "take" / "screen.mov"), std::nullopt);
  ASSERT_TRUE(wait_for_file(record));
  // The script records $*, so this shows that xdg-open was given the take's folder and not the
  // movie itself.
  EXPECT_EQ(testing::read_text(record), (dir / "take").string());
}

// Without a file manager on the bus, what xdg-open can't do is said, with the folder to go to; an
// xdg-open that keeps running has found a program and is left to it.
TEST(Reveal, WhenNothingCanShowTheFileItSaysWhy) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "take");
  ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  // Both failure messages start with this sentence and then add the cause in parentheses.
  const std::string cant = "Can't show it in a file manager; its folder is " + (dir / "take").string();
  {
    ScopedEnv path_env("PATH", (dir / "bin").string());  // no xdg-open at all
    // With PATH holding only the empty bin directory, spawning xdg-open fails, and the system
    // error text ends the message.
    EXPECT_EQ(reveal(dir / "take" / "screen.mov"),
              cant + " (no file manager answered, and xdg-open can't be run: No such file or directory).");
  }
  // The system directories stay on PATH so that the commands the scripts run, such as sleep, can
  // be found.
  ScopedEnv path_env("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  testing::write_text(dir / "bin" / "xdg-open", "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
  ::chmod((dir / "bin" / "xdg-open").c_str(), 0755);
  // The script's stderr line follows an "xdg-open: " prefix, which is why the word appears twice.
  EXPECT_EQ(reveal(dir / "take" / "screen.mov"), cant + " (xdg-open: xdg-open: no method available for opening).");

  testing::write_text(dir / "bin" / "xdg-open", "#!/bin/sh\nexec sleep 3\n");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(reveal(dir / "take" / "screen.mov"), std::nullopt);
  // The script sleeps for three seconds, so an elapsed time under three seconds proves that reveal
  // returned without waiting for xdg-open to exit.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
}

// A private session bus with a stand-in file manager that records what it was asked to show.
class FileManagerOnBus : public ::testing::Test {
 protected:
  // Starts dbus-daemon with its stdout on a pipe; --print-address=1 makes it write the bus address
  // to fd 1, and the address is read up to the first newline.
  void SetUp() override {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes stdout and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    ASSERT_EQ(posix_spawn(&daemon_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    ASSERT_FALSE(address.empty());
    // Held until the fixture is destroyed, so every reveal call in the test connects to this
    // private bus.
    bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address);

    GError* error = nullptr;
    // A separate connection plays the file manager. The flags make it authenticate as a client and
    // register with the message bus, so it can own a name.
    service_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(service_, nullptr) << error->message;
    // Owning the well-known name routes calls addressed to org.freedesktop.FileManager1 to this
    // connection.
    GVariant* reply = g_dbus_connection_call_sync(service_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4U), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);

    // The introspection data declares one method, ShowItems, taking an array of URIs and a startup
    // string.
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // Static, because the registration keeps a pointer to the table. Only the method handler is
    // set; there are no property getters or setters.
    static const GDBusInterfaceVTable vtable{&FileManagerOnBus::on_call, nullptr, nullptr, {}};
    // Registration returns 0 on failure, so a positive id means the object is exported.
    ASSERT_GT(g_dbus_connection_register_object(service_, "/org/freedesktop/FileManager1", node_->interfaces[0],
                                                &vtable, this, nullptr, &error),
              0U);
  }

  // The connection is released before the daemon is stopped. The pid check skips the kill when
  // SetUp failed before the spawn.
  void TearDown() override {
    if (service_) g_object_unref(service_);
    if (node_) g_dbus_node_info_unref(node_);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }

  // Every call gets an empty reply, so the caller never waits for a timeout. The "&s" formats
  // borrow strings from the variant, and each URI is copied into shown_ while the variant is still
  // alive.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* test = static_cast<FileManagerOnBus*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      const gchar* uri = nullptr;
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      while (g_variant_iter_next(uris, "&s", &uri)) test->shown_.push_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // -1 until posix_spawn fills it in.
  pid_t daemon_ = -1;
  std::unique_ptr<ScopedEnv> bus_env_;
  GDBusConnection* service_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  // URIs in the order that ShowItems received them.
  std::vector<std::string> shown_;
};

TEST_F(FileManagerOnBus, TheFileManagerIsAskedToShowTheFile) {
  TempDir dir;
  fs::create_directories(dir / "take");
  reveal(dir / "take" / "screen.mov");
  // Up to 500 rounds of 10 ms, about five seconds. Each round drains every pending event of the
  // default context, then sleeps until the call has arrived.
  for (int i = 0; i < 500 && shown_.empty(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(shown_.size(), 1U);
  // Through the bus, the file's own URI is sent, unlike the xdg-open route, which gets only the
  // folder.
  EXPECT_EQ(shown_[0], "file://" + (dir / "take" / "screen.mov").string());
}

}  // namespace
}  // namespace tarnwick::platform
