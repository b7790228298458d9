/*
 * Starts other programs with fork and execve, wiring each standard stream to the null device, a
 * pipe, or this program's own stream, plus an optional pipe that the child sees as descriptor 3.
 * Child::start finds the program, builds argv and the pipes, then forks. The child rewires its
 * descriptors and execs, and reports any failure as an errno value over a close-on-exec pipe, so
 * the parent learns of a failed exec by reading bytes and of a successful one by reading end of
 * file. The returned Child owns the pid and the parent's pipe ends, and release kills, closes and
 * reaps in that order. Collector drains a stream on a thread of its own, and the free helpers run
 * a program to its end, split a stream into lines and clean up text.
 */
#include "base/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>

// Declared so that execve hands this program's environment to the child unchanged.
extern char** environ;

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The system's message for an errno value; it is the error text of every failure here.
std::string reason(int error_number) { return std::strerror(error_number); }

// Closes only a descriptor that is open and then sets it to -1, so a second call, as cleanup makes
// after ends were handed to the Child, does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The file that `program` names: itself when it holds a "/", else the first match in PATH.
std::optional<fs::path> locate(const fs::path& program) {
  // A name with a slash, such as "bin/tool", is returned as it is and resolved against the working
  // directory, without a PATH search.
  if (program.native().find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty PATH entry, as in "/usr/bin::/bin", stands for the current directory. With PATH
    // "/a:/b" and program "x", "/a/x" is tried and then "/b/x".
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(reason(errno));
  return Pipe{fds[0], fds[1]};
}

// Everything between fork and exec must be async-signal-safe: only system calls here.
[[noreturn]] void become_child(const char* program, char* const* argv, int in, int out, int err, int second,
                               int report, pid_t parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal is tied to the parent's thread; checking the parent after setting it catches
  // a parent that ended before the setting took hold, which the signal would miss.
  if (::getppid() != parent) ::_exit(127);  // the parent is already gone
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // An ignored disposition survives execve, and start may have set SIGPIPE to ignored, so these
  // are reset; the signal mask also survives exec, hence the empty mask below.
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM}) ::sigaction(signal_number, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The second input is moved out of the way first (any of the others may sit at 3), and set at 3
  // once the standard streams are in place.
  const int moved = second < 0 ? -1 : ::fcntl(second, F_DUPFD, 10);
  const bool placed = ::dup2(in, 0) >= 0 && ::dup2(out, 1) >= 0 && ::dup2(err, 2) >= 0;
  // Any placement failure goes back as errno through the report pipe, just as a failed execve
  // does; 127 is the shell's status for a program that could not run.
  if ((second >= 0 && moved < 0) || !placed || (moved >= 0 && ::dup2(moved, 3) != 3)) {
    int error_number = errno;
    (void)!::write(report, &error_number, sizeof error_number);
    ::_exit(127);
  }
  // The copy at 3 stays. The high copy is closed because F_DUPFD does not set close-on-exec, so it
  // would otherwise leak into the new program.
  if (moved >= 0) ::close(moved);
  ::execve(program, argv, environ);
  int error_number = errno;
  (void)!::write(report, &error_number, sizeof error_number);
  ::_exit(127);
}

}  // namespace

// ---- Collector

Collector::Collector(int fd) {
  try {
    // The thread gets the heap string, not this Collector, so moving the Collector moves the
    // unique_ptr and leaves the thread's target where it is.
    reader_ = std::thread([fd, text = text_.get()] {
      char chunk[16384];
      while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text->append(chunk, static_cast<std::size_t>(got));
      }
      ::close(fd);
    });
  } catch (const std::system_error&) {
    ::close(fd);  // no thread: the text stays empty
  }
}

Collector::Collector(Collector&&) noexcept = default;
Collector& Collector::operator=(Collector&& other) noexcept {
  // Joins its own reader first, since assigning over a joinable std::thread calls std::terminate.
  if (reader_.joinable()) reader_.join();
  reader_ = std::move(other.reader_);
  text_ = std::move(other.text_);
  return *this;
}

Collector::~Collector() {
  if (reader_.joinable()) reader_.join();
}

std::string Collector::join() {
  if (reader_.joinable()) reader_.join();
  // text_ is null only in a moved-from Collector, which yields empty text.
  return text_ ? *text_ : std::string();
}

// ---- Child

Result<Child> Child::start(const fs::path& program, const std::vector<std::string>& arguments, Streams streams) {
  if (streams.in == Stdio::Pipe || streams.second_input) {
    // Writing to a child that has ended must be an error of the write, not the end of this program.
    struct sigaction current {};
    // Only the default disposition is changed; a handler or an ignore set elsewhere is left alone.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  }
  const auto located = locate(program);
  // A name not found in PATH fails with ENOENT's message before anything is opened or forked.
  if (!located) return fail(reason(ENOENT));
  const std::string program_text = located->string();

  std::vector<std::string> words;
  // argv[0] is the program as given, such as "tool", not the located path such as "/usr/bin/tool".
  words.push_back(program.string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Child child;
  Pipe in, out, err, second;
  // Closes every descriptor this function still holds; the ends handed to the Child are first
  // swapped to -1 so that they survive it.
  auto cleanup = [&] {
    for (int* fd : {&null_in, &null_out, &in.read, &in.write, &out.read, &out.write, &err.read, &err.write, &second.read,
                    &second.write})
      close_fd(*fd);
  };
  auto open_pipe = [](Stdio kind, Pipe& pipe) -> Result<void> {
    if (kind != Stdio::Pipe) return {};
    auto made = make_pipe();
    if (!made) return fail(std::move(made.error()));
    pipe = *made;
    return {};
  };
  for (auto [kind, pipe] : {std::pair{streams.in, &in}, std::pair{streams.out, &out}, std::pair{streams.err, &err}}) {
    if (auto opened = open_pipe(kind, *pipe); !opened) {
      cleanup();
      return fail(std::move(opened.error()));
    }
  }
  // Without a second input the pipe stays at -1 and the child receives -1, so it places nothing at
  // 3.
  if (auto opened = open_pipe(streams.second_input ? Stdio::Pipe : Stdio::Null, second); !opened) {
    cleanup();
    return fail(std::move(opened.error()));
  }
  // Inherit maps to this program's own 0, 1 or 2.
  auto child_end = [&](Stdio kind, int pipe_end, int null_end, int own) {
    return kind == Stdio::Pipe ? pipe_end : kind == Stdio::Null ? null_end : own;
  };
  const int child_in = child_end(streams.in, in.read, null_in, 0);
  const int child_out = child_end(streams.out, out.write, null_out, 1);
  const int child_err = child_end(streams.err, err.write, null_out, 2);

  auto report = make_pipe();
  if (!report) {
    cleanup();
    return fail(std::move(report.error()));
  }
  // Taken before the fork so that the child can compare it with getppid.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    become_child(program_text.c_str(), argv.data(), child_in, child_out, child_err, second.read, report->write, parent);
  // Saved at once, before close_fd can change errno.
  const int fork_error = errno;
  // The parent's copy of the write end must be closed, or the read below would never see end of
  // file after the child's copy closes on exec.
  close_fd(report->write);
  if (pid < 0) {
    close_fd(report->read);
    cleanup();
    return fail(reason(fork_error));
  }
  ::setpgid(pid, pid);  // also from this side, so that a kill of the group can't miss

  int exec_error = 0;
  ssize_t got;
  // A whole int means the child reported an errno and exited; zero bytes means the exec succeeded
  // and closed the pipe.
  do got = ::read(report->read, &exec_error, sizeof exec_error);
  while (got < 0 && errno == EINTR);
  close_fd(report->read);

  child.pid_ = pid;
  child.in_ = std::exchange(in.write, -1);
  child.out_ = std::exchange(out.read, -1);
  child.err_ = std::exchange(err.read, -1);
  child.second_ = std::exchange(second.write, -1);
  cleanup();
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    // The child has already exited with 127; waiting reaps it, so no zombie remains.
    child.wait();
    return fail(reason(exec_error));
  }
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      second_(std::exchange(other.second_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Kills and reaps any process this object held before taking over the other's.
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    second_ = std::exchange(other.second_, -1);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  // Killing first means that closing the pipes and waiting can't block on a child that is still
  // running.
  if (pid_ > 0 && !reaped_) kill();
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  close_fd(second_);
  // reaped_ prevents waiting twice on a pid that the system may have given to another process.
  if (pid_ > 0 && !reaped_) wait();
  pid_ = -1;
}

namespace {

Result<void> write_all(int fd, std::span<const std::byte> bytes) {
  if (fd < 0) return fail(reason(EBADF));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(reason(errno));
    }
    // A pipe can take fewer bytes than asked; the loop resumes after the bytes that were written.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Result<void> Child::write(std::span<const std::byte> bytes) { return write_all(in_, bytes); }

Result<void> Child::write_second(std::span<const std::byte> bytes) { return write_all(second_, bytes); }

void Child::close_second_input() { close_fd(second_); }

Result<std::size_t> Child::read_exact(std::span<std::byte> buffer) {
  if (out_ < 0) return fail(reason(EBADF));
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(out_, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(reason(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

Result<std::string> Child::read_all_output() {
  std::string text;
  std::byte chunk[65536];
  while (true) {
    auto got = read_exact(chunk);
    if (!got) return fail(std::move(got.error()));
    text.append(reinterpret_cast<const char*>(chunk), *got);
    // read_exact comes back short only at end of stream, so 100 bytes out of 65536 end the loop;
    // an output of exactly 65536 bytes takes one more read, which returns 0.
    if (*got < sizeof chunk) return text;
  }
}

Collector Child::collect_errors() {
  if (err_ < 0) return Collector();
  // The descriptor moves to the Collector, so err_ becomes -1 and has_stderr reports false from
  // then on.
  return Collector(std::exchange(err_, -1));
}

std::string Child::read_all_errors() { return collect_errors().join(); }

void Child::enlarge_pipes(int bytes) {
  for (int fd : {in_, out_, second_})
    if (fd >= 0) ::fcntl(fd, F_SETPIPE_SZ, bytes);
}

void Child::close_stdin() { close_fd(in_); }

void Child::interrupt() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGINT);
}

void Child::kill() {
  if (pid_ <= 0 || reaped_) return;
  // A negative pid signals the whole group made by setpgid, which also reaches the child's own
  // children; the child alone is signalled when that fails.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

Result<int> Child::wait() {
  if (pid_ <= 0) return fail(reason(ECHILD));
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid_, &status, 0);
  while (waited < 0 && errno == EINTR);
  if (waited < 0) return fail(reason(errno));
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, as a shell reports it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

std::optional<int> Child::poll() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  // Both 0 (still running) and -1 (error) give nothing.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

Result<RunOutput> run_and_collect(const fs::path& program, const std::vector<std::string>& arguments) {
  auto child = Child::start(program, arguments, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  if (!child) return fail(std::move(child.error()));
  // The error stream drains on a thread while output is read here, so a child that fills its error
  // pipe can't stall while this thread waits for output.
  Collector errors = child->collect_errors();
  auto out = child->read_all_output();
  std::string err = errors.join();
  // Waits before checking the output's failure, so the child is reaped either way.
  auto status = child->wait();
  if (!out) return fail(std::move(out.error()));
  if (!status) return fail(std::move(status.error()));
  return RunOutput{*status, std::move(*out), std::move(err)};
}

void read_lines(int fd, const std::function<void(std::string_view)>& on_line) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t begin = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // Both \n and \r end a line. "a\r\nb\n" gives "a" and "b", because the empty piece between
      // \r and \n is skipped; an empty line is never reported.
      if (pending[i] != '\n' && pending[i] != '\r') continue;
      if (i > begin) on_line(std::string_view(pending).substr(begin, i - begin));
      begin = i + 1;
    }
    // Keeps only the unfinished tail for the next read.
    pending.erase(0, begin);
  }
  if (!pending.empty()) on_line(pending);
}

std::string trimmed_text(std::string_view bytes) {
  // Valid UTF-8 is copied; each byte that does not start a valid sequence becomes U+FFFD.
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  auto continuation = [&](std::size_t at) { return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2,
    // 1110xxxx gives 3, 11110xxx gives 4; a continuation byte or 11111xxx gives 0, which is
    // invalid as a lead.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // 0xC0 and 0xC1 can only begin overlong two-byte forms, and a lead above 0xF4 would encode
    // past U+10FFFF.
    bool valid = length > 0 && lead != 0xC0 && lead != 0xC1 && lead <= 0xF4;
    for (std::size_t k = 1; valid && k < length; ++k) valid = continuation(i + k);
    if (valid && length == 3) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      // E0 followed by a byte below A0 is overlong; ED followed by A0 or above encodes a UTF-16
      // surrogate.
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      // F0 followed by a byte below 90 is overlong; F4 followed by 90 or above lies past U+10FFFF.
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (valid) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text += "\xEF\xBF\xBD";
      // Only the lead byte is replaced and the bytes after it are looked at again, so "\xE2\x82"
      // becomes two U+FFFD, since the stray 0x82 fails as a lead as well.
      ++i;
    }
  }
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  const auto first = std::find_if_not(text.begin(), text.end(), is_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  // Text made only of spaces leaves first equal to last and yields an empty string.
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace tarnwick
