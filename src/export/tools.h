#pragma once

// Which ffmpeg runs: one found on the machine, or one fetched once from a public build server,
// checked against the SHA-256 checksum published beside it, and installed in our tools folder,
// where every later lookup finds it first.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick {

// The fraction of a download done, 0 to 1; called on the downloading thread.
using DownloadProgress = std::function<void(float)>;
// Whether the download should stop; asked between reads.
using DownloadCancelled = std::function<bool()>;

// The first ffmpeg in the tools folder, on PATH, or in the usual install folders. Never downloads.
std::optional<std::filesystem::path> ffmpeg();

// ffmpeg's listing of a movie's streams: its error output for "-i MOVIE" alone, read whole. An
// error only when ffmpeg can't be started.
Result<std::string> stream_listing(const std::filesystem::path& ffmpeg, const std::filesystem::path& movie);
// Refuses a movie that is there but no regular file (a pipe or a device, which never ends) before
// any ffmpeg is asked to read it.
Result<void> readable_movie(const std::filesystem::path& movie);

// The first line of a listing that names a stream of `kind` ("Audio", "Video").
std::optional<std::string_view> stream_line(std::string_view listing, std::string_view kind);

// A usable ffmpeg: the one `ffmpeg()` finds, else one fetched into the tools folder. Errors read
// "Getting ffmpeg: …".
Result<std::filesystem::path> ensure_ffmpeg(const DownloadProgress& progress, const DownloadCancelled& cancelled);

namespace tools {

// Inside provisioning a failure is one message; `ensure_ffmpeg` above wraps it.
template <class T>
using Message = std::expected<T, std::string>;

inline constexpr std::string_view kBuildServer = "https://ffmpeg.martin-riedl.de";

// The build server, or a mirror of it named by TARNWICK_FFMPEG_SERVER (for networks that reach
// only their own mirror); without a trailing "/".
std::string build_server();

// The per-user configuration folder joined with "Tarnwick/tools" (not created).
std::filesystem::path dir();

// The folders searched for ffmpeg, in order.
std::vector<std::filesystem::path> candidate_folders();

// "{base}/redirect/latest/{linux|macos}/{amd64|arm64}/release/ffmpeg.zip" for this build's target.
std::string latest_build_address(std::string_view base);

// The first white-space-separated token of exactly 64 hexadecimal digits, lower-cased.
std::optional<std::string> published_digest(std::string_view checksum_text);

// Provisions ffmpeg into `folder` and returns the installed executable.
Message<std::filesystem::path> ensure_ffmpeg(const std::filesystem::path& folder, const DownloadProgress& progress,
                                             const DownloadCancelled& cancelled,
                                             std::string_view base = kBuildServer);

// Downloads `address` into the folder's part file while computing its SHA-256, and checks it
// against "{address}.sha256"; returns the part file. Leaves nothing behind on failure.
Message<std::filesystem::path> fetch_verified(const std::string& address, const std::filesystem::path& folder,
                                              const DownloadProgress& progress, const DownloadCancelled& cancelled);

// Copies the first entry named `entry` (or ending in "/" + `entry`) out of a ZIP archive.
Message<void> unzip_one(const std::filesystem::path& archive, std::string_view entry,
                        const std::filesystem::path& destination);

// Makes `from` executable and renames it onto `to` in one step.
Message<void> install(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tools

}  // namespace tarnwick
