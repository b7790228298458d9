#pragma once

// The web-view host: renders the root component into an element tree, compares it with the
// tree the page shows, and sends the page one batch of patches per render. Events, channel
// messages and asset requests come back through it. The transports (a desktop web view, a browser
// tab) derive from it and carry the messages.
//
// Page messages, in order, each a JSON object:
//   {"type":"batch","ops":[...]}   patches; see runtime.js for the operations
//   {"type":"eval","code":"..."}   code to run in the page
// From the page:
//   {"type":"event","id":N,"event":"click","data":{...}}
//   {"type":"channel","name":"...","data":...}

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ui/element.h"
#include "ui/loop.h"

namespace tarnwick::ui {

class Component;

// A request to an asset route ("/media/…"), answered on a thread other than the interface thread.
struct RouteRequest {
  std::string path;                  // the whole path, "/media/…"
  std::optional<std::string> range;  // the "Range" header
};

struct RouteResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using RouteHandler = std::function<RouteResponse(const RouteRequest&)>;

// Posts tasks to a host's loop from any thread while the host lives; once it is gone, posts are
// dropped, so that a worker that outlives the page can't reach a loop that no longer exists.
class Inbox {
 public:
  explicit Inbox(Loop& loop) : loop_(&loop) {}
  void post(std::function<void()> task);
  void close();

 private:
  std::mutex mutex_;
  Loop* loop_;
};

class Host {
 public:
  explicit Host(Loop& loop);
  virtual ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Loop& loop() const { return loop_; }
  const std::shared_ptr<Inbox>& inbox() const { return inbox_; }

  // Mounts the root component; it renders at once.
  void mount(std::function<std::unique_ptr<Component>()> make_root);

  // Schedules one render on the interface thread; further requests before it runs coalesce.
  void schedule_render();
  // Renders now (on the interface thread) and sends the page what changed.
  void render();
  std::uint64_t render_count() const { return renders_; }

  // Runs `code` in the page, in order with the patches.
  void evaluate(std::string code);
  // Like `evaluate`, and also run again on every page that connects later (a reload). A script
  // installed under the key of an earlier one replaces it in its place. The returned id withdraws
  // it, unless another has replaced it since.
  std::uint64_t install_script(std::string code);
  std::uint64_t install_script(std::string key, std::string code);
  void uninstall_script(std::uint64_t id);

  // Messages that page scripts send on the named channel, in order, as JSON text. A later handler
  // for the same name replaces the earlier; the returned id removes it, unless it was replaced.
  std::uint64_t on_channel(std::string name, std::function<void(std::string_view data)> handler);
  void off_channel(std::uint64_t id);

  void register_route(std::string name, RouteHandler handler);
  // The answer to an asset request; runs on the calling thread (not the interface thread).
  RouteResponse answer_route(const RouteRequest& request) const;

  // A message from the page (event or channel); call on the interface thread.
  void receive(std::string_view message);

  // Everything a freshly connected page needs: the whole tree and the installed scripts.
  std::vector<std::string> replay() const;

  // Window operations; hosts without a window answer as a visible, focused one would.
  virtual bool has_window() const { return false; }
  virtual void show() {}
  // Hides the window and returns once the display no longer shows it.
  virtual void hide() {}
  virtual void focus() {}
  // Minimizes the window to the taskbar or dock, where its title stays in view; only where the
  // desktop keeps minimized windows there.
  virtual bool can_minimize() const { return false; }
  virtual void minimize() {}
  virtual void set_title(const std::string&) {}
  // What happens when the user makes the window the active one (brings it back from the taskbar).
  void on_activated(std::function<void()> handler) { activated_handler_ = std::move(handler); }
  void activated() {
    if (activated_handler_) activated_handler_();
  }
  // Asks the user for a folder with the desktop's own chooser; `chosen` gets it, or nothing when the
  // user cancels. Only where `has_window()`.
  virtual void choose_folder(const std::string& title, const std::filesystem::path& start,
                             std::function<void(std::optional<std::filesystem::path>)> chosen) {
    (void)title;
    (void)start;
    chosen(std::nullopt);
  }
  virtual bool visible() const { return true; }
  virtual bool minimized() const { return false; }
  // What a request to close (the window's close button, Ctrl-C in browser mode) does instead of
  // quitting at once; and the request itself.
  void on_close(std::function<void()> handler) { close_handler_ = std::move(handler); }
  void request_close();
  // Ends the host's run: the window's own loop, or what the runner of a windowless host set.
  virtual void quit();
  void on_quit(std::function<void()> handler) { quit_handler_ = std::move(handler); }

  struct RenderedNode;

 protected:
  // Hands one message to the page, in order.
  virtual void deliver(std::string message) = 0;

 private:
  friend class Component;
  struct Instance {
    std::type_index type = typeid(void);
    std::unique_ptr<Component> component;
    std::optional<std::string> memo;  // of its last render
  };

  struct Pass {  // what one render collects
    std::vector<std::string> ops;
    std::vector<std::string> mounted;  // run after the batch, once the new elements are in the page
    std::vector<Component*> rendered;
  };
  // `path` names the place in the tree; it is extended and restored on the way down.
  RenderedNode reconcile(RenderedNode* old, Element& next, std::string& path, Pass& pass);
  void reconcile_children(RenderedNode& node, RenderedNode* old, std::vector<Element>& next, std::string& path,
                          Pass& pass);
  void index(RenderedNode& node);
  // The instance that a component element at `path` would render through, when it may be kept.
  bool unchanged(Element& element, const std::string& path, const RenderedNode* old);
  void keep_instances_under(const std::string& path);
  Element expand(Element& slot_element, std::string& path, Pass& pass);
  void create_ops(const RenderedNode& node, std::vector<std::string>& ops, std::vector<std::string>& mounted) const;
  void dispatch(int id, const std::string& event, const Event& data);
  void cancel_timers_of(Component& component);

  Loop& loop_;
  std::function<void()> close_handler_;
  std::function<void()> activated_handler_;
  std::function<void()> quit_handler_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>(loop_);
  std::function<std::unique_ptr<Component>()> make_root_;
  std::unique_ptr<RenderedNode> tree_;
  std::map<std::string, Instance> instances_;  // by their place in the tree
  std::set<std::string> visited_;
  std::unordered_map<int, RenderedNode*> by_id_;  // the elements with listeners, after a render
  struct ChannelHandler {
    std::uint64_t id = 0;
    std::function<void(std::string_view)> handler;
  };
  std::map<std::string, ChannelHandler> channels_;
  mutable std::mutex routes_mutex_;
  std::map<std::string, RouteHandler> routes_;
  struct Script {
    std::uint64_t id = 0;
    std::string key;  // empty: never replaced
    std::string code;
  };
  std::vector<Script> installed_scripts_;
  std::uint64_t next_registration_ = 1;
  int next_id_ = 1;
  bool render_pending_ = false;
  bool rendering_ = false;
  std::uint64_t renders_ = 0;
};

}  // namespace tarnwick::ui
