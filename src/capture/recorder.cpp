#include "capture/recorder.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "capture/screen.h"

namespace tarnwick::capture {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

using namespace std::chrono_literals;

// Stops `active` and says how it went.
void finish(std::optional<Active>& active, const Sender<Event>& events) {
  Active recording = std::move(*active);
  active.reset();
  auto finished = std::move(recording).finish();
  if (finished) events.send(std::move(*finished));
  else events.send(event::Failed{finished.error().text()});
}

}  // namespace

void run(const Tools& tools, const Receiver<Cmd>& commands, const Sender<Event>& events) {
  std::optional<Active> active;
  for (;;) {
    // While recording, a look every tenth of a second for a recording that stopped by itself.
    auto command = active ? commands.recv_for(100ms) : commands.recv();
    if (!command) {
      if (commands.ended()) break;
      if (active && active->fault()) finish(active, events);
      continue;
    }
    std::visit(Overloaded{
                   [&](const cmd::Stop&) {
                     if (active) finish(active, events);
                   },
                   [&](const cmd::Mark&) {
                     if (active) active->mark();
                   },
                   [&](const cmd::Start& start) {
                     if (active) return;  // one recording at a time; the folder stays as it was made
                     auto started = Active::start(tools, start.dir, start.options);
                     if (started) {
                       active.emplace(std::move(*started));
                       events.send(event::Started{active->first_picture()});
                       return;
                     }
                     // The folder made for the take goes when nothing was put in it.
                     std::error_code ignored;
                     if (std::filesystem::is_empty(start.dir, ignored)) std::filesystem::remove(start.dir, ignored);
                     events.send(event::Failed{started.error().text()});
                   },
               },
               *command);
  }
  // The recorder is gone: a recording still running is dropped, and its child with it.
}

Recorder Recorder::spawn(Tools tools) {
  auto [command_tx, command_rx] = make_channel<Cmd>();
  auto [event_tx, event_rx] = make_channel<Event>();
  std::thread thread;
  try {
    thread = std::thread([tools = std::move(tools), commands = std::move(command_rx), events = std::move(event_tx)] {
      ::pthread_setname_np(::pthread_self(), "tarnwick-capture");
      run(tools, commands, events);
    });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "spawn capture thread: %s\n", error.what());
    std::abort();
  }
  return Recorder(std::move(command_tx), std::move(event_rx), std::move(thread));
}

Recorder::Recorder(Recorder&& other) noexcept
    : commands_(std::move(other.commands_)), events_(std::move(other.events_)), thread_(std::move(other.thread_)) {
  other.commands_.reset();
}

Recorder& Recorder::operator=(Recorder&& other) noexcept {
  close();
  commands_ = std::move(other.commands_);
  other.commands_.reset();
  events_ = std::move(other.events_);
  thread_ = std::move(other.thread_);
  return *this;
}

Recorder::~Recorder() { close(); }

void Recorder::close() {
  commands_.reset();  // the capture thread sees the end of its commands
  if (thread_.joinable()) thread_.join();
}

void Recorder::start(std::filesystem::path dir, Options options) {
  if (commands_) commands_->send(cmd::Start{std::move(dir), options});
}

void Recorder::stop() {
  if (commands_) commands_->send(cmd::Stop{});
}

void Recorder::mark() {
  if (commands_) commands_->send(cmd::Mark{});
}

std::optional<Event> Recorder::try_event() { return events_.try_recv(); }

}  // namespace tarnwick::capture
