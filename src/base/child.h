#pragma once

// Child processes: the one way this program runs another program.
//
// A child is started from an argument list, never through a shell. Each standard stream is the
// null device, a pipe to this program, or inherited. A child that is dropped while it still runs
// is killed, its pipes are closed and it is waited for, so no process is ever left behind; it is
// also put in a process group of its own (a Ctrl-C in the terminal reaches only this program,
// which then stops its children itself) and dies with the thread that started it.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tarnwick {

enum class Stdio { Null, Pipe, Inherit };

// The text of a stream, read to its end on a thread of its own, so that the child never blocks
// on a full pipe while this program does other work.
class Collector {
 public:
  Collector() = default;
  explicit Collector(int fd);  // takes ownership of `fd`
  Collector(Collector&&) noexcept;
  Collector& operator=(Collector&&) noexcept;
  ~Collector();

  // Waits for the end of the stream; empty when the thread could not run.
  std::string join();

 private:
  std::thread reader_;
  std::unique_ptr<std::string> text_ = std::make_unique<std::string>();
};

class Child {
 public:
  struct Streams {
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Pipe;
    bool second_input = false;  // a pipe that the child reads as file descriptor 3 ("pipe:3")
  };

  // Starts `program` (a path, or a name looked up in PATH) with `arguments` (without the
  // program's own name). The error is the system's reason.
  static Result<Child> start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             Streams streams);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills a child that still runs, closes the pipes and waits

  pid_t pid() const { return pid_; }
  bool has_stdin() const { return in_ >= 0; }
  bool has_stdout() const { return out_ >= 0; }
  bool has_stderr() const { return err_ >= 0; }
  // The piped output and error streams, for a reader that waits on both at once; -1 when not
  // piped. They stay owned by the child, so the reader must be done before the child is dropped.
  int output_fd() const { return out_; }
  int error_fd() const { return err_; }

  // Writes all of `bytes` to the child's input; the error is the system's reason.
  Result<void> write(std::span<const std::byte> bytes);
  // The same for the second input, and its end.
  Result<void> write_second(std::span<const std::byte> bytes);
  void close_second_input();
  // Fills `buffer` from the child's output; fewer bytes only at the end of the stream.
  Result<std::size_t> read_exact(std::span<std::byte> buffer);
  // The child's output to its end.
  Result<std::string> read_all_output();

  // Hands the error stream to a thread that reads it to its end.
  Collector collect_errors();
  // Reads the error stream to its end on this thread.
  std::string read_all_errors();

  // Asks for larger pipe buffers (up to the system's limit), so that a child streaming large
  // frames is woken less often. Best effort: the default stays when the system refuses.
  void enlarge_pipes(int bytes);

  void close_stdin();
  // Sends the child an interrupt (SIGINT), as Ctrl-C in a terminal would; a child that already
  // ended is left alone.
  void interrupt();
  // Stops the child at once; a child that already ended is left alone.
  void kill();
  // Waits for the end: the exit status, or 128 + the signal that ended it.
  Result<int> wait();
  // The same without waiting: nothing while the child still runs.
  std::optional<int> poll();

 private:
  Child() = default;
  void release();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int second_ = -1;
};

struct RunOutput {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs a short program to its end with no input, collecting both of its output streams.
Result<RunOutput> run_and_collect(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Reads `fd` to its end, handing each line to `on_line` without its end (a line feed or a carriage
// return, as a progress line redraws itself); a last line without one comes too.
void read_lines(int fd, const std::function<void(std::string_view)>& on_line);

// The bytes as text, invalid UTF-8 replaced by U+FFFD, without surrounding white space.
std::string trimmed_text(std::string_view bytes);

}  // namespace tarnwick
