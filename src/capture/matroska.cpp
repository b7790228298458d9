/*
 * Builds the bytes of a live Matroska stream. `matroska_head` writes the EBML header, a segment of
 * unknown size, the info with its time scale, and one track entry for the pictures and one for
 * each sound track. `matroska_block_head` writes the cluster and SimpleBlock heads that precede
 * each payload. Every element goes through `element`, and every number through `unsigned_element`
 * as eight bytes, so each size can be computed in advance from the payload's length alone.
 */
#include "capture/matroska.h"

#include <algorithm>
#include <bit>

#include "capture/sound.h"

namespace tarnwick::capture {

// Matroska is EBML: each element is its id, its size and its content. Sizes are written in eight
// bytes. Time stamps count microseconds.
namespace {

// Writes the id's bytes most significant first, skipping only leading zero bytes. 0xAE gives one
// byte, 0x4286 two, 0x2AD7B1 three and 0x1A45DFA3 four. An id of zero still gives one byte.
void put_id(std::string& out, std::uint32_t id) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if ((id >> shift) != 0 || shift == 0) out.push_back(static_cast<char>((id >> shift) & 0xFF));
}

void put_size(std::string& out, std::uint64_t size) {
  // The first byte, 0x01, only marks the field's width. The value follows in the other seven
  // bytes, big-endian, so sizes must fit in 56 bits.
  out.push_back(0x01);
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
}

std::string element(std::uint32_t id, const std::string& content) {
  std::string out;
  put_id(out, id);
  put_size(out, content.size());
  out += content;
  return out;
}

std::string unsigned_element(std::uint32_t id, std::uint64_t value) {
  std::string bytes;
  // Always eight big-endian bytes, whatever the value. For example, 1 becomes seven zero bytes and
  // then 0x01, so such an element takes its id bytes plus 16.
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  return element(id, bytes);
}

std::string float_element(std::uint32_t id, double value) {
  // The double's own bits, in the same eight-byte big-endian form, which is how an eight-byte EBML
  // float is stored.
  return unsigned_element(id, std::bit_cast<std::uint64_t>(value));
}

namespace id {
constexpr std::uint32_t kEbml = 0x1A45DFA3, kEbmlVersion = 0x4286, kEbmlReadVersion = 0x42F7,
                        kMaxIdLength = 0x42F2, kMaxSizeLength = 0x42F3, kDocType = 0x4282,
                        kDocTypeVersion = 0x4287, kDocTypeReadVersion = 0x4285;
constexpr std::uint32_t kSegment = 0x18538067, kInfo = 0x1549A966, kTimestampScale = 0x2AD7B1, kMuxingApp = 0x4D80,
                        kWritingApp = 0x5741;
constexpr std::uint32_t kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackUid = 0x73C5,
                        kTrackType = 0x83, kCodecId = 0x86, kDefaultDuration = 0x23E383;
constexpr std::uint32_t kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA, kColourSpace = 0x2EB524;
constexpr std::uint32_t kAudio = 0xE1, kSamplingFrequency = 0xB5, kChannels = 0x9F, kBitDepth = 0x6264;
constexpr std::uint32_t kCluster = 0x1F43B675, kTimestamp = 0xE7, kSimpleBlock = 0xA3;
}  // namespace id

constexpr std::uint64_t kVideoTrackType = 1;
constexpr std::uint64_t kAudioTrackType = 2;
// The size of a block's own head: its track number, its time against the cluster's, its flags.
constexpr std::size_t kBlockHeadBytes = 4;

std::string track_entry(std::uint64_t number, std::uint64_t type, const std::string& codec, std::string details) {
  // The track's uid is its number, which is unique within the stream because the numbers are.
  return element(id::kTrackEntry, unsigned_element(id::kTrackNumber, number) + unsigned_element(id::kTrackUid, number) +
                                      unsigned_element(id::kTrackType, type) + element(id::kCodecId, codec) +
                                      std::move(details));
}

}  // namespace

// Pictures are always track 1. With pictures, sound track 0 is track 2; without them, it is track
// 1.
std::uint64_t video_track(const MatroskaLayout&) { return 1; }

std::uint64_t sound_track(const MatroskaLayout& layout, std::size_t index) {
  return (layout.video ? 2 : 1) + index;
}

std::string matroska_head(const MatroskaLayout& layout) {
  std::string out = element(id::kEbml, unsigned_element(id::kEbmlVersion, 1) + unsigned_element(id::kEbmlReadVersion, 1) +
                                           unsigned_element(id::kMaxIdLength, 4) +
                                           unsigned_element(id::kMaxSizeLength, 8) + element(id::kDocType, "matroska") +
                                           unsigned_element(id::kDocTypeVersion, 4) +
                                           unsigned_element(id::kDocTypeReadVersion, 2));
  put_id(out, id::kSegment);
  // Written directly rather than through `put_size`, since the segment's content is the rest of
  // the stream and its length is never known.
  out += std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  // A scale of 1000 nanoseconds per tick makes every time stamp in the blocks a count of
  // microseconds.
  out += element(id::kInfo, unsigned_element(id::kTimestampScale, 1000) + element(id::kMuxingApp, "Tarnwick") +
                                element(id::kWritingApp, "Tarnwick"));
  std::string entries;
  if (layout.video) {
    // "BGR\0" is the four-character code of ffmpeg's "bgr0". Each picture lasts a frame at the
    // recording's rate unless the next one comes sooner, which sets how long the last one shows.
    const std::string video = unsigned_element(id::kPixelWidth, layout.video->width) +
                              unsigned_element(id::kPixelHeight, layout.video->height) +
                              element(id::kColourSpace, std::string("BGR\0", 4));
    // DefaultDuration counts nanoseconds whatever the scale. At 60 fps it is 1,000,000,000 / 60 =
    // 16,666,666, and an fps of 0 is taken as 1, which gives one second.
    entries += track_entry(video_track(layout), kVideoTrackType, "V_UNCOMPRESSED",
                           unsigned_element(id::kDefaultDuration, 1'000'000'000ULL / std::max(layout.fps, 1U)) +
                               element(id::kVideo, video));
  }
  for (std::size_t track = 0; track < layout.sound_tracks; ++track) {
    // Every sound track is described alike: little-endian 16-bit PCM at the rate and channel count
    // the sound code uses.
    const std::string audio = float_element(id::kSamplingFrequency, kSoundRate) +
                              unsigned_element(id::kChannels, kSoundChannels) + unsigned_element(id::kBitDepth, 16);
    entries += track_entry(sound_track(layout, track), kAudioTrackType, "A_PCM/INT/LIT", element(id::kAudio, audio));
  }
  out += element(id::kTracks, entries);
  return out;
}

std::string matroska_block_head(std::uint64_t track, std::uint64_t time_us, std::size_t payload_bytes) {
  const std::string timestamp = unsigned_element(id::kTimestamp, time_us);
  const std::size_t block_bytes = kBlockHeadBytes + payload_bytes;
  std::string out;
  put_id(out, id::kCluster);
  constexpr std::size_t kSimpleBlockIdAndSize = 1 + 8;
  // The cluster holds the timestamp element and then the SimpleBlock's id and size before its
  // block. The timestamp takes 17 bytes (one id byte, eight of size, eight of value) and the
  // SimpleBlock's id and size take 9. A 100-byte payload gives a block of 104 bytes and a cluster
  // of 17 + 9 + 104 = 130.
  put_size(out, timestamp.size() + kSimpleBlockIdAndSize + block_bytes);
  out += timestamp;
  put_id(out, id::kSimpleBlock);
  put_size(out, block_bytes);
  // Only track numbers up to 127 fit this form.
  out.push_back(static_cast<char>(0x80 | track));  // the track, as a one-byte number
  out += std::string("\x00\x00\x80", 3);          // at the cluster's time; a key frame
  return out;
}

}  // namespace tarnwick::capture
