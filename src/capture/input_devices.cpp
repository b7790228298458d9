/*
 * Finds the pointer devices among the kernel's input devices and reads their button presses.
 * `pointer_devices` lists the "eventN" entries whose key mask, parsed by `has_capability`, has the
 * left button and no letter key, and maps them to their device nodes, sorted by number.
 * `ButtonReader::open` opens those nodes without blocking. Each call to `presses` drains every
 * descriptor, decodes whole `input_event` records and keeps a partial record per device for the
 * next call.
 */
#include "capture/input_devices.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

namespace tarnwick::capture {

namespace {

// Bits in one word of a capability mask: the width of a `long`, for example 64 where a `long` is
// eight bytes.
constexpr unsigned kWordBits = sizeof(long) * CHAR_BIT;

// The number in "event12", or nothing for another name.
std::optional<unsigned> event_number(const std::string& name) {
  // Five characters is "event" with no digits. More than ten means more than five digits, which
  // keeps the number well inside `unsigned`. "event12" gives 12; "event1a" and "mouse0" give
  // nothing.
  if (!name.starts_with("event") || name.size() == 5 || name.size() > 10) return std::nullopt;
  unsigned number = 0;
  for (char c : std::string_view(name).substr(5)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

// A file that can't be opened, or is empty, gives an empty string. `has_capability` reads that as
// no bits set, so the entry is skipped.
std::string first_line(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

bool has_capability(std::string_view mask, unsigned bit) {
  std::vector<std::string> words;
  std::istringstream split{std::string(mask)};
  for (std::string word; split >> word;) words.push_back(word);
  // Words are listed most significant first, so the word holding `bit` is counted from the end.
  // With 64-bit words, bit 70 is in the second word from the end, at position 6. A bit beyond the
  // listed words counts as unset.
  const std::size_t from_end = bit / kWordBits;
  if (from_end >= words.size()) return false;
  const std::string& word = words[words.size() - 1 - from_end];
  // A word with more hex digits than an `unsigned long` holds (16 for 64 bits) is refused, so the
  // shifts below never drop digits. Any character that isn't hex is refused too.
  if (word.empty() || word.size() > kWordBits / 4) return false;
  unsigned long value = 0;
  for (char c : word) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value << 4 | digit;
  }
  return ((value >> (bit % kWordBits)) & 1UL) != 0;
}

std::vector<std::filesystem::path> pointer_devices(const std::filesystem::path& sys_input,
                                                   const std::filesystem::path& dev_input) {
  // Pairs of number and node, so sorting orders by number: event2 comes before event10, which
  // string order would reverse.
  std::vector<std::pair<unsigned, std::filesystem::path>> found;
  // With an error code, a missing or unreadable directory gives an empty list instead of throwing.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(sys_input, error)) {
    const std::string name = entry.path().filename().string();
    const auto number = event_number(name);
    if (!number) continue;
    const std::string keys = first_line(entry.path() / "device" / "capabilities" / "key");
    if (has_capability(keys, BTN_LEFT) && !has_capability(keys, KEY_A)) found.emplace_back(*number, dev_input / name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> devices;
  for (auto& [number, path] : found) devices.push_back(std::move(path));
  return devices;
}

Result<ButtonReader> ButtonReader::open(const std::vector<std::filesystem::path>& devices) {
  if (devices.empty()) return fail("there is no pointer device");
  std::vector<int> fds;
  // Only the last failure's errno is kept, for the message when every device fails. Devices that
  // fail while others open are dropped without a word.
  int refused = 0;
  for (const auto& device : devices) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) fds.push_back(fd);
    else refused = errno;
  }
  if (fds.empty())
    return fail(fmt::format("the pointer devices can't be read ({})", std::strerror(refused)));
  return ButtonReader(std::move(fds));
}

ButtonReader::ButtonReader(std::vector<int> fds) {
  // Reading never waits: each pass takes what has come.
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    devices_.push_back(Device{fd, {}});
  }
}

// Clearing `other` leaves its destructor nothing to close, so each descriptor is closed once.
ButtonReader::ButtonReader(ButtonReader&& other) noexcept : devices_(std::move(other.devices_)) { other.devices_.clear(); }

ButtonReader& ButtonReader::operator=(ButtonReader&& other) noexcept {
  // The swap hands this reader's old descriptors to `other`, whose destructor closes them.
  std::swap(devices_, other.devices_);
  return *this;
}

ButtonReader::~ButtonReader() {
  for (const auto& device : devices_) ::close(device.fd);
}

std::vector<Button> ButtonReader::presses() {
  std::vector<Button> presses;
  // Devices are drained in turn, so presses keep their order within one device, but each device's
  // presses all come before the next device's.
  for (auto& device : devices_) {
    char buffer[sizeof(input_event) * 32];
    for (;;) {
      const auto n = ::read(device.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero, or an error such as EAGAIN when nothing is waiting, ends this device's pass. Only
      // EINTR is retried.
      if (n <= 0) break;
      device.pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t at = 0;
      for (; device.pending.size() - at >= sizeof(input_event); at += sizeof(input_event)) {
        input_event event{};
        // Copied out because the string's bytes need not be aligned for `input_event`.
        std::memcpy(&event, device.pending.data() + at, sizeof event);
        if (event.type != EV_KEY || event.value != 1) continue;  // 1 is a press; 0 a release, 2 a repeat
        if (event.code == BTN_LEFT) presses.push_back(Button::Left);
        else if (event.code == BTN_RIGHT) presses.push_back(Button::Right);
      }
      // What remains is shorter than one record and waits in `pending` for the bytes that complete
      // it.
      device.pending.erase(0, at);
    }
  }
  return presses;
}

std::string unreadable_clicks_text() {
  return "This desktop tells no program of clicks, so automatic zooms need the pointer devices, which only members of "
         "the input group may read: run \"sudo usermod -aG input $USER\" and log in again, or add zooms with Z.";
}

}  // namespace tarnwick::capture
