// The X11 back-end of `FrameSource`: the screen's pixels through XCB, into shared memory that the
// X server writes directly where it offers MIT-SHM, and through the connection otherwise. XCB gives
// its errors back as values, where Xlib would end the program in a handler shared with the window.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "capture/frames.h"

namespace tarnwick::capture {

namespace {

struct Freed {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed>;

std::string x_error_text(const xcb_generic_error_t* error) {
  return fmt::format("the X server refused (error {})", error != nullptr ? error->error_code : 0);
}

std::size_t frame_bytes(CaptureSize size) { return std::size_t{size.width} * size.height * 4; }

// Pixels in memory that the X server fills through MIT-SHM.
class SharedBuffer final : public FrameBuffer {
 public:
  SharedBuffer(xcb_connection_t* connection, std::byte* memory, std::size_t bytes, xcb_shm_seg_t segment)
      : connection_(connection), memory_(memory), bytes_(bytes), segment_(segment) {}
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;
  ~SharedBuffer() override {
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
    ::shmdt(memory_);
  }

  std::span<const std::byte> bytes() const override { return {memory_, bytes_}; }
  xcb_shm_seg_t segment() const { return segment_; }

 private:
  xcb_connection_t* connection_;
  std::byte* memory_;
  std::size_t bytes_;
  xcb_shm_seg_t segment_;
};

// Pixels in this program's memory, copied from the connection's replies.
class PlainBuffer final : public FrameBuffer {
 public:
  explicit PlainBuffer(std::size_t bytes) : memory_(new std::byte[bytes]), bytes_(bytes) {}
  std::span<const std::byte> bytes() const override { return {memory_.get(), bytes_}; }
  std::byte* data() { return memory_.get(); }

 private:
  std::unique_ptr<std::byte[]> memory_;  // left uninitialised: only pages that are filled are taken
  std::size_t bytes_;
};

class X11Frames final : public FrameSource {
 public:
  X11Frames(xcb_connection_t* connection, xcb_window_t root, int x, int y, CaptureSize size, bool shared)
      : connection_(connection), root_(root), x_(x), y_(y), size_(size), shared_(shared) {}
  X11Frames(const X11Frames&) = delete;
  X11Frames& operator=(const X11Frames&) = delete;
  ~X11Frames() override { xcb_disconnect(connection_); }

  CaptureSize size() const override { return size_; }

  Result<std::unique_ptr<FrameBuffer>> make_buffer() override {
    if (!shared_) return std::make_unique<PlainBuffer>(frame_bytes(size_));
    const int id = ::shmget(IPC_PRIVATE, frame_bytes(size_), IPC_CREAT | 0600);
    if (id < 0) return fail(Error(std::error_code(errno, std::generic_category()).message()).context("Shared memory"));
    void* memory = ::shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
      const int error = errno;
      ::shmctl(id, IPC_RMID, nullptr);
      return fail(Error(std::error_code(error, std::generic_category()).message()).context("Shared memory"));
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection_);
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, id, 0)));
    // Marked for removal at once: the memory goes with the last of this program and the server to
    // let go of it, however this program ends.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
      ::shmdt(memory);
      // A server on another machine can't reach this one's memory: the pictures then come
      // through the connection, which is slower but works.
      if (buffers_made_ == 0) {
        shared_ = false;
        return make_buffer();
      }
      return fail(Error(x_error_text(error.get())).context("Shared memory"));
    }
    ++buffers_made_;
    return std::make_unique<SharedBuffer>(connection_, static_cast<std::byte*>(memory), frame_bytes(size_), segment);
  }

  Result<std::optional<Clock::time_point>> grab(FrameBuffer& buffer) override {
    xcb_generic_error_t* raw_error = nullptr;
    if (shared_) {
      auto& into = static_cast<SharedBuffer&>(buffer);
      Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          connection_,
          xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(x_), static_cast<std::int16_t>(y_),
                            static_cast<std::uint16_t>(size_.width), static_cast<std::uint16_t>(size_.height),
                            ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, into.segment(), 0),
          &raw_error));
      Reply<xcb_generic_error_t> error(raw_error);
      if (!reply) return fail(connection_failure("Taking the screen's picture", error.get()));
      return {};
    }
    auto& into = static_cast<PlainBuffer&>(buffer);
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x_),
                      static_cast<std::int16_t>(y_), static_cast<std::uint16_t>(size_.width),
                      static_cast<std::uint16_t>(size_.height), ~0U),
        &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (!reply) return fail(connection_failure("Taking the screen's picture", error.get()));
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    if (length != frame_bytes(size_)) return fail("Taking the screen's picture: the X server sent a picture of another size");
    std::memcpy(into.data(), xcb_get_image_data(reply.get()), length);
    return {};
  }

 private:
  Error connection_failure(std::string_view doing, const xcb_generic_error_t* error) const {
    if (xcb_connection_has_error(connection_) != 0) return Error("the X server went away").context(std::string(doing));
    return Error(x_error_text(error)).context(std::string(doing));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  int x_;
  int y_;
  CaptureSize size_;
  bool shared_;
  int buffers_made_ = 0;
};

// The server's format for pixels of the root window's depth must be four bytes a pixel, least
// significant byte first, with rows unpadded: what the encoder is told the bytes are.
bool four_bytes_a_pixel(const xcb_setup_t* setup, std::uint8_t depth) {
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats))
    if (formats.data->depth == depth) return formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
  return false;
}

bool has_shared_memory(xcb_connection_t* connection) {
  const auto* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (extension == nullptr || extension->present == 0) return false;
  Reply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
  return version != nullptr;
}

}  // namespace

Result<std::unique_ptr<FrameSource>> x11_frames(const std::string& display_name, int x, int y, CaptureSize size) {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display_name.c_str(), &screen_number);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return fail(fmt::format("can't open the X display {}", display_name));
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  auto screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return fail(fmt::format("the X display {} has no screen {}", display_name, screen_number));
  }
  const xcb_screen_t* screen = screens.data;
  if (!four_bytes_a_pixel(setup, screen->root_depth)) {
    xcb_disconnect(connection);
    return fail(fmt::format("the X display's pixels ({} bits deep) are not in a layout that can be recorded",
                            screen->root_depth));
  }
  if (x < 0 || y < 0 || size.width == 0 || size.height == 0 || x + static_cast<int>(size.width) > screen->width_in_pixels ||
      y + static_cast<int>(size.height) > screen->height_in_pixels) {
    xcb_disconnect(connection);
    return fail(fmt::format("the area to record ({}×{} at {},{}) is not on the screen", size.width, size.height, x, y));
  }
  const bool shared = has_shared_memory(connection);
  return std::make_unique<X11Frames>(connection, screen->root, x, y, size, shared);
}

}  // namespace tarnwick::capture
