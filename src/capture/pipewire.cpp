/*
 * Gives a `FrameSource` over a desktop's PipeWire screen stream. `connect` opens the share's
 * PipeWire descriptor, starts a thread loop, connects a stream and waits until a usable format has
 * arrived. From then on the loop's thread runs the callbacks, which answer the format with buffer
 * params, convert each picture into `latest_` under its mutex and signal `changed`. `grab`, on the
 * recording's thread, waits for the first picture, then copies the latest into a buffer whose size
 * was fixed by the first format. Pointer positions carried by the stream go into the shared
 * `StreamPointer`.
 */
#include "capture/pipewire.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/display.h"

namespace tarnwick::capture {

namespace {

using namespace std::chrono_literals;

// How long the desktop may take to describe its pictures, and to send the first one.
constexpr auto kFormatPatience = 10s;
constexpr auto kFirstPicturePatience = 5s;

// The alpha formats map to the same orders as their x forms, with alpha taken as the unused byte.
// Any other format gives nothing, and `on_param` then ignores it.
std::optional<PixelOrder> pixel_order(spa_video_format format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return PixelOrder::Bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return PixelOrder::Rgbx;
    default:
      return std::nullopt;
  }
}

// A picture in this program's layout.
class HeapBuffer final : public FrameBuffer {
 public:
  // The bytes start uninitialised; `grab` fills all of them through `writable`.
  explicit HeapBuffer(std::size_t bytes) : memory_(new std::byte[bytes]), bytes_(bytes) {}
  std::span<const std::byte> bytes() const override { return {memory_.get(), bytes_}; }
  std::span<std::byte> writable() { return {memory_.get(), bytes_}; }

 private:
  std::unique_ptr<std::byte[]> memory_;
  std::size_t bytes_;
};

// What the stream's thread hands to the recording's.
struct Latest {
  std::mutex mutex;
  std::condition_variable changed;
  // Updated on every format the desktop announces, while `target` is set only by the first one.
  std::optional<CaptureSize> format_size;  // once the desktop has described its pictures
  std::optional<CaptureSize> target;       // the recording's pictures: the first format's, made even
  PixelOrder order = PixelOrder::Bgrx;
  // Always in BGRx order at `size`, since `keep` converts each picture as it arrives. `grab` reads
  // it with a stride of four bytes a pixel.
  std::vector<std::byte> pixels;           // the latest picture, rows without padding
  CaptureSize size;                        // its size
  Clock::time_point taken;                 // when the desktop took it
  bool fresh = false;                      // not handed out yet
  // Counts the pictures kept; `grab` waits only while it is zero.
  std::uint64_t pictures = 0;
  std::optional<std::string> ended;        // why the stream ended
};

class PipeWireFrames final : public FrameSource {
 public:
  PipeWireFrames(std::unique_ptr<ScreenCast> cast, std::uint32_t fps, std::shared_ptr<StreamPointer> pointer)
      : cast_(std::move(cast)), fps_(fps), pointer_(std::move(pointer)) {}
  PipeWireFrames(const PipeWireFrames&) = delete;
  PipeWireFrames& operator=(const PipeWireFrames&) = delete;

  // Stream and core are torn down under the loop's lock, so no callback runs on them meanwhile.
  // The loop is stopped, which ends its thread, before the context and the loop are destroyed.
  // Each step is skipped for what `connect` didn't make.
  ~PipeWireFrames() override {
    if (loop_ != nullptr) {
      pw_thread_loop_lock(loop_);
      if (stream_ != nullptr) pw_stream_destroy(stream_);
      if (core_ != nullptr) pw_core_disconnect(core_);
      pw_thread_loop_unlock(loop_);
      pw_thread_loop_stop(loop_);
    }
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
    cast_.reset();  // the share ends after its stream
  }

  Result<void> connect() {
    // The descriptor is closed here on each failure, until `connect_stream` hands it to PipeWire.
    auto fd = cast_->open_pipewire();
    if (!fd) return fail(std::move(fd.error()));
    // pw_init must come before any other PipeWire call.
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("tarnwick-screen", nullptr);
    if (loop_ == nullptr) {
      ::close(*fd);
      return fail("can't start PipeWire's thread");
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr) {
      ::close(*fd);
      return fail("can't set up PipeWire");
    }
    if (pw_thread_loop_start(loop_) < 0) {
      ::close(*fd);
      return fail("can't start PipeWire's thread");
    }
    // `connect_stream` touches objects that the loop's thread also uses, so it runs under the
    // loop's lock.
    pw_thread_loop_lock(loop_);
    auto connected = connect_stream(*fd);
    pw_thread_loop_unlock(loop_);
    if (!connected) return connected;

    std::unique_lock lock(latest_.mutex);
    // The predicate also wakes on an ended stream, so an error from the desktop fails at once
    // rather than after the timeout.
    if (!latest_.changed.wait_for(lock, kFormatPatience, [&] { return latest_.format_size || latest_.ended; }))
      return fail(
          "the desktop's screen stream sent no pictures it could describe; where a desktop offers its screen "
          "only in graphics memory (DMA-BUF), recording it isn't possible yet");
    if (latest_.ended) return fail(fmt::format("the desktop's screen stream ended ({})", *latest_.ended));
    // `on_param` sets `target` together with `format_size`, so it is present here. `size_` stays
    // fixed from now on: later formats only change `format_size`, and `grab` scales their pictures
    // to it.
    size_ = *latest_.target;
    return {};
  }

  CaptureSize size() const override { return size_; }

  Result<std::unique_ptr<FrameBuffer>> make_buffer() override {
    // Sized from `size_`, so buffers must be made after `connect`, which `pipewire_frames`
    // ensures.
    return std::unique_ptr<FrameBuffer>(std::make_unique<HeapBuffer>(std::size_t{size_.width} * size_.height * 4));
  }

  Result<std::optional<Clock::time_point>> grab(FrameBuffer& buffer) override {
    auto& out = static_cast<HeapBuffer&>(buffer);
    std::unique_lock lock(latest_.mutex);
    // Only before the first picture does this wait. After that it never waits and may hand out the
    // same picture again.
    if (latest_.pictures == 0 &&
        !latest_.changed.wait_for(lock, kFirstPicturePatience, [&] { return latest_.pictures > 0 || latest_.ended; }))
      return fail("the desktop sent no picture of the screen");
    // Checked after the wait, so once the stream has ended every grab fails, even though an older
    // picture is still kept.
    if (latest_.ended) return fail(*latest_.ended);
    copy_picture(ForeignPicture{latest_.pixels, latest_.size, std::size_t{latest_.size.width} * 4, PixelOrder::Bgrx},
                 out.writable(), size_);
    // A new picture is as old as the desktop says; one handed out before shows the screen now,
    // since the desktop sends a picture whenever the screen changes.
    if (!latest_.fresh) return std::optional<Clock::time_point>();
    latest_.fresh = false;
    return std::optional(latest_.taken);
  }

 private:
  // Called from `connect` with the loop's lock held. The listeners carry `this`, so callbacks
  // reach this object until the stream and the core are destroyed.
  Result<void> connect_stream(int fd) {
    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // takes the descriptor, also on failure
    if (core_ == nullptr) return fail(fmt::format("can't reach the desktop's PipeWire ({})", std::strerror(errno)));
    pw_core_add_listener(core_, &core_listener_, &kCoreEvents, this);
    stream_ = pw_stream_new(core_, "Tarnwick",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (stream_ == nullptr) return fail("can't make a PipeWire stream");
    pw_stream_add_listener(stream_, &stream_listener_, &kStreamEvents, this);

    std::uint8_t room[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(room, sizeof room);
    const spa_rectangle size_default = SPA_RECTANGLE(1920, 1080);
    const spa_rectangle size_least = SPA_RECTANGLE(1, 1);
    const spa_rectangle size_most = SPA_RECTANGLE(16384, 16384);
    const spa_fraction rate_default = SPA_FRACTION(fps_, 1);
    const spa_fraction rate_least = SPA_FRACTION(0, 1);
    const spa_fraction rate_most = SPA_FRACTION(240, 1);
    // Raw video in any of four byte orders, BGRx preferred, up to 16384 pixels a side (1920×1080
    // preferred) and up to 240 frames a second, the recording's rate preferred. In an SPA enum
    // choice the first value is the default and the count includes it, hence five ids for four
    // formats.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_least, &size_most),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_least, &rate_most)))};
    // Buffers are mapped into this process so that `plane.data` can be read. With no reconnect, a
    // stream whose node goes away ends instead of moving to another node.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_DONT_RECONNECT);
    if (const int failed = pw_stream_connect(stream_, PW_DIRECTION_INPUT, cast_->node(), flags, params, 1); failed < 0)
      return fail(fmt::format("can't connect to the desktop's screen stream ({})", std::strerror(-failed)));
    return {};
  }

  void end(std::string why) {
    {
      std::lock_guard lock(latest_.mutex);
      // Only the first reason is kept. Waiters are woken after the lock is released.
      if (!latest_.ended) latest_.ended = std::move(why);
    }
    latest_.changed.notify_all();
  }

  // Runs on the loop's thread. States other than error and unconnected change nothing.
  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& self = *static_cast<PipeWireFrames*>(data);
    if (state == PW_STREAM_STATE_ERROR) self.end(error != nullptr ? error : "a PipeWire error");
    else if (state == PW_STREAM_STATE_UNCONNECTED) self.end("the desktop stopped sharing the screen");
  }

  static void on_core_error(void* data, std::uint32_t id, int, int result, const char* message) {
    auto& self = *static_cast<PipeWireFrames*>(data);
    // Only errors about the core object end the stream, and EPIPE there means the connection
    // itself is gone. Errors about other objects are ignored.
    if (id == PW_ID_CORE && result == -EPIPE) self.end("the connection to the desktop's PipeWire closed");
    else if (id == PW_ID_CORE) self.end(message != nullptr ? message : "a PipeWire error");
  }

  static void on_param(void* data, std::uint32_t id, const spa_pod* param) {
    auto& self = *static_cast<PipeWireFrames*>(data);
    // An unusable format is ignored without a reply. `connect` keeps waiting and, if no usable
    // format comes, times out with the graphics-memory message.
    if (param == nullptr || id != SPA_PARAM_Format) return;
    spa_video_info_raw format{};
    std::uint32_t media_type = 0;
    std::uint32_t media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
        media_subtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &format) < 0)
      return;
    const auto order = pixel_order(format.format);
    if (!order || format.size.width == 0 || format.size.height == 0) return;

    // Pictures in this program's memory, or in memory it can map: never in graphics memory.
    std::uint8_t room[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(room, sizeof room);
    // Each picture's header says when the desktop took it; the pointer comes beside it, in a room
    // offered as a range of sizes, since a desktop that can't fit its sprite in sends none at all.
    const spa_pod* params[3] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursor_meta_size(64), cursor_meta_size(1), cursor_meta_size(1024))))};
    // The cursor's param is the last of the three, so a count of 2 leaves it out when nobody wants
    // the pointer.
    pw_stream_update_params(self.stream_, params, self.pointer_ ? 3 : 2);
    {
      std::lock_guard lock(self.latest_.mutex);
      self.latest_.format_size = CaptureSize{format.size.width, format.size.height};
      self.latest_.order = *order;
      // Only the first format sets `target`, so `size_` and the buffers already made stay valid
      // when the desktop's size changes.
      if (!self.latest_.target)
        self.latest_.target = capture_size(
            DisplayFrame{0, 0, static_cast<double>(format.size.width), static_cast<double>(format.size.height)}, 1,
            std::nullopt);
    }
    self.latest_.changed.notify_all();
  }

  static void on_process(void* data) {
    auto& self = *static_cast<PipeWireFrames*>(data);
    // Null when the stream has no buffer ready. Each dequeued buffer is queued back so the desktop
    // can reuse it.
    pw_buffer* taken = pw_stream_dequeue_buffer(self.stream_);
    if (taken == nullptr) return;
    self.keep(*taken->buffer);
    pw_stream_queue_buffer(self.stream_, taken);
  }

  // Keeps the picture that `buffer` holds, if it holds one: some carry only news of the pointer.
  void keep(spa_buffer& buffer) {
    const auto arrived = Clock::now();
    // The pointer is kept before the picture checks, since a buffer may carry the pointer without
    // a picture. `arrived` is read once, so both share one fallback time.
    if (pointer_) keep_pointer(buffer, taken_at(buffer, arrived));
    if (buffer.n_datas == 0) return;
    const spa_data& plane = buffer.datas[0];
    if (plane.data == nullptr || plane.chunk == nullptr || plane.chunk->size == 0 ||
        (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0)
      return;
    std::lock_guard lock(latest_.mutex);
    // A picture that comes before any format can't be interpreted and is dropped.
    if (!latest_.format_size) return;
    const CaptureSize size = *latest_.format_size;
    // Offset and length are both clamped to `maxsize`, so the span never reaches past the mapped
    // memory. An offset beyond it gives an empty span, and `copy_picture` then leaves every row
    // black. A stride of 0 is taken to mean rows without padding.
    const std::size_t offset = std::min<std::size_t>(plane.chunk->offset, plane.maxsize);
    const std::size_t available = std::min<std::size_t>(plane.chunk->size, plane.maxsize - offset);
    const std::size_t stride = plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride)
                                                       : std::size_t{size.width} * 4;
    // Input and output have the same size here, so `copy_picture` only reorders the bytes and
    // drops row padding. Scaling happens in `grab`.
    latest_.pixels.resize(std::size_t{size.width} * size.height * 4);
    copy_picture(ForeignPicture{std::span(static_cast<const std::byte*>(plane.data) + offset, available), size, stride,
                                latest_.order},
                 latest_.pixels, size);
    latest_.size = size;
    latest_.taken = taken_at(buffer, arrived);
    latest_.fresh = true;
    ++latest_.pictures;
    latest_.changed.notify_all();
  }

  static int cursor_meta_size(int side) {
    // Room for the cursor and bitmap structs plus a sprite of side × side pixels, four bytes each.
    // A side of 64 gives the structs plus 16,384 bytes.
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
  }

  // Keeps where `buffer` says the pointer is, in the source's pixels.
  void keep_pointer(spa_buffer& buffer, Clock::time_point taken) {
    const auto* cursor =
        static_cast<const spa_meta_cursor*>(spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (cursor == nullptr) return;
    std::optional<CaptureSize> stream;
    CaptureSize size;
    {
      // The sizes are copied under `latest_`'s mutex, which is released before `pointer_`'s is
      // taken, so the two locks are never held together.
      std::lock_guard lock(latest_.mutex);
      stream = latest_.format_size;
      if (latest_.target) size = *latest_.target;
    }
    if (!stream || stream->width == 0 || stream->height == 0 || size.width == 0) return;
    std::optional<Point> place;
    // A cursor that isn't valid leaves `place` empty.
    if (spa_meta_cursor_is_valid(cursor)) {
      // The stream's pixels, scaled as its pictures are when the screen's size changed.
      const double scale_x = static_cast<double>(size.width) / stream->width;
      const double scale_y = static_cast<double>(size.height) / stream->height;
      // The same rule as the cropping in `copy_picture`. A stream one pixel wider or taller than
      // the even target keeps its coordinates.
      const bool cropped = stream->width >= size.width && stream->width - size.width <= 1 &&
                           stream->height >= size.height && stream->height - size.height <= 1;
      const double x = cursor->position.x + cursor->hotspot.x;
      const double y = cursor->position.y + cursor->hotspot.y;
      // The hotspot is added to the sprite's position. When scaled, a stream of 3840×2160 into
      // 1920×1080 gives 0.5 on each axis, so 1000,500 becomes 500,250.
      place = cropped ? Point{x, y} : Point{x * scale_x, y * scale_y};
    }
    std::lock_guard lock(pointer_->mutex);
    pointer_->place = place;
    pointer_->seen_at = taken;
  }

  // When the desktop took the picture in `buffer`: its header's time, on the same monotonic clock
  // as ours, where it has one that is sound; else when it came.
  static Clock::time_point taken_at(spa_buffer& buffer, Clock::time_point arrived) {
    constexpr auto kOldest = std::chrono::milliseconds(500);
    const auto* header =
        static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
    // A missing or non-positive time stamp falls back on the arrival time.
    if (header == nullptr || header->pts <= 0) return arrived;
    const Clock::time_point taken{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(header->pts))};
    // A time ahead of arrival, or more than kOldest before it, isn't used. With arrival at t, a
    // stamp of t − 20 ms is kept, while one of t − 600 ms gives t.
    if (taken > arrived || arrived - taken > kOldest) return arrived;
    return taken;
  }

  // Callback tables built at compile time. Fields left unset stay null, so those events call
  // nothing here.
  static constexpr pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state;
    events.param_changed = on_param;
    events.process = on_process;
    return events;
  }();
  static constexpr pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = on_core_error;
    return events;
  }();

  std::unique_ptr<ScreenCast> cast_;
  std::uint32_t fps_;
  std::shared_ptr<StreamPointer> pointer_;
  CaptureSize size_;
  // These stay null until `connect` makes them, and the destructor relies on that.
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  // The hooks must outlive the listeners registered on them, so they are members rather than
  // locals.
  spa_hook core_listener_{};
  spa_hook stream_listener_{};
  Latest latest_;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> pipewire_frames(std::unique_ptr<ScreenCast> cast, std::uint32_t fps,
                                                     std::shared_ptr<StreamPointer> pointer) {
  // On failure `frames` is destroyed on return, and its destructor tears down whatever `connect`
  // set up.
  auto frames = std::make_unique<PipeWireFrames>(std::move(cast), fps, std::move(pointer));
  if (auto connected = frames->connect(); !connected)
    return fail(std::move(connected.error()).context("the desktop's shared screen"));
  return std::unique_ptr<FrameSource>(std::move(frames));
}

}  // namespace tarnwick::capture
