#include "app/hot_key.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace tarnwick::platform {

namespace {

// Error handlers are one per process: ours stands in only while a grab is checked, and hands
// errors of every other connection to the handler it replaced.
std::mutex handler_mutex;
Display* checked_display = nullptr;
bool refused = false;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  if (display == checked_display) {
    if (error->error_code == BadAccess) refused = true;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

// The modifier bit that Num Lock sets on this server (Mod2 on most), or 0 when it has none.
unsigned int num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  if (num_lock == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned int mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) {
        mask = 1U << modifier;
        break;
      }
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

struct HotKey::Parts {
  Display* display = nullptr;
  Window root = 0;
  KeyCode key = 0;
  std::array<unsigned int, 4> modifiers{};
  int wake[2] = {-1, -1};  // a byte on the pipe ends the thread
  std::function<void()> pressed;
  std::thread watcher;

  ~Parts() {
    if (watcher.joinable()) {
      (void)::write(wake[1], "x", 1);
      watcher.join();
    }
    if (display != nullptr) {
      for (unsigned int modifier : modifiers) XUngrabKey(display, key, modifier, root);
      XCloseDisplay(display);
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  // Grabs the key with every combination of the lock keys; false when the server refused it.
  bool grab_all() {
    std::lock_guard lock(handler_mutex);
    checked_display = display;
    refused = false;
    previous_handler = XSetErrorHandler(on_x_error);
    for (unsigned int modifier : modifiers) XGrabKey(display, key, modifier, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous_handler);
    checked_display = nullptr;
    return !refused;
  }

  void watch() {
    bool down = false;
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress && !down) {
          down = true;
          pressed();
        } else if (event.type == KeyRelease) {
          down = false;
        }
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
    }
  }
};

std::unique_ptr<HotKey> HotKey::grab(const Chord& chord, std::function<void()> pressed) {
  auto parts = std::make_unique<Parts>();
  parts->display = XOpenDisplay(nullptr);
  if (parts->display == nullptr) return nullptr;
  parts->root = DefaultRootWindow(parts->display);
  parts->key = XKeysymToKeycode(parts->display, XStringToKeysym(chord.keysym));
  if (parts->key == 0) return nullptr;
  const unsigned int base = ShiftMask | Mod4Mask;
  const unsigned int num = num_lock_mask(parts->display);
  parts->modifiers = {base, base | LockMask, base | num, base | LockMask | num};
  if (!parts->grab_all()) {
    // Undo whatever part of the grab the server did give us.
    for (unsigned int modifier : parts->modifiers) XUngrabKey(parts->display, parts->key, modifier, parts->root);
    XSync(parts->display, False);
    return nullptr;
  }
  // Held keys repeat as presses only, without a release between them.
  XkbSetDetectableAutoRepeat(parts->display, True, nullptr);
  XFlush(parts->display);
  if (::pipe2(parts->wake, O_CLOEXEC) != 0) return nullptr;
  parts->pressed = std::move(pressed);
  Parts* raw = parts.get();
  parts->watcher = std::thread([raw] { raw->watch(); });
  return std::unique_ptr<HotKey>(new HotKey(std::move(parts)));
}

std::unique_ptr<HotKey> HotKey::through_portal(std::vector<Binding> bindings) {
  std::vector<capture::ShortcutRequest> requests;
  for (auto& binding : bindings)
    requests.push_back({binding.chord.portal_id, binding.chord.description, binding.chord.portal_trigger,
                        std::move(binding.pressed)});
  auto shortcut = capture::bind_global_shortcuts(std::move(requests));
  if (!shortcut) return nullptr;
  return std::unique_ptr<HotKey>(new HotKey(std::move(*shortcut)));
}

HotKey::HotKey(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

HotKey::HotKey(std::unique_ptr<capture::GlobalShortcut> shortcut) : shortcut_(std::move(shortcut)) {}

HotKey::~HotKey() = default;

}  // namespace tarnwick::platform
