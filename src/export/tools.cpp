/*
 * Finds an ffmpeg executable, downloading one when none is found, and reads ffmpeg's listing of a
 * movie's streams. The search walks the tools folder, then PATH, then a few fixed folders.
 * Provisioning follows the build server's latest-build redirect, downloads the published SHA-256
 * checksum, streams the zip into a ".part" file while hashing it, unpacks the single ffmpeg entry
 * beside it and renames that into place. libcurl is initialised once per process, and each request
 * builds its own Client, whose Headers keep only the last response of a redirect chain. The body
 * and transfer-info callbacks poll the cancel, and every failure after the download starts removes
 * the partial file.
 */
#include "export/tools.h"


#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "base/child.h"
#include "base/files.h"
#include "base/text.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace tools {

namespace {

// The executable's name: the file looked for in each candidate folder, and the entry taken from
// the zip.
constexpr const char* kExecutable = "ffmpeg";
// 64 KiB, used both as curl's receive buffer and as the chunk copied out of the zip.
constexpr std::size_t kReadBuffer = 65536;

#if defined(__APPLE__)
// The system and architecture words become path segments of the latest-build address; any
// non-Apple system counts as linux and any non-ARM machine as amd64.
constexpr const char* kSystemWord = "macos";
#else
constexpr const char* kSystemWord = "linux";
#endif
#if defined(__aarch64__) || defined(__arm64__)
constexpr const char* kArchitectureWord = "arm64";
#else
constexpr const char* kArchitectureWord = "amd64";
#endif

std::string system_reason(int error_number) { return std::strerror(error_number); }

using text::visible_ascii;

std::string trim(std::string_view value) { return std::string(text::trim(value)); }

// The text after the last '/', or all of it when there is none: ".../release/ffmpeg.zip" gives
// "ffmpeg.zip", the name of the ".part" file.
std::string last_segment(std::string_view address) {
  const auto slash = address.rfind('/');
  return std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

// ---- HTTP through libcurl

void initialise_curl() {
  // call_once makes curl_global_init, which is not thread-safe, run just once even if several
  // threads reach it at the same time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

// The headers of the last response in a chain of redirects, names lower-cased.
struct Headers {
  // Kept in arrival order; find returns the first field of a name, so a repeated header yields its
  // first value.
  std::vector<std::pair<std::string, std::string>> fields;

  std::optional<std::string> find(std::string_view name) const {
    for (const auto& [field, value] : fields)
      if (field == name) return value;
    return std::nullopt;
  }
};

// curl calls this once per header line, the status line and the closing blank line included. The
// CRLF ending is removed by trim, and the blank line has no colon, so it is ignored. Returning
// anything but size * count would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  const std::string_view line(data, size * count);
  // Each response of a redirect chain begins with its status line, so clearing here leaves only
  // the final response's fields.
  if (line.starts_with("HTTP/")) {
    headers->fields.clear();  // a new response of the chain
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    headers->fields.emplace_back(trim(name), trim(line.substr(colon + 1)));
  }
  return size * count;
}

std::size_t into_string(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Accepts and drops the body so that the transfer completes and only the headers are kept.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct Client {
  Curl handle;
  // curl writes its detailed message here on failure; starting zero-filled lets describe tell
  // whether anything was written.
  char error[CURL_ERROR_SIZE] = {};
  Headers headers;

  // A GET of `address`; a status from 400 to 599 fails. `follow` follows redirects.
  explicit Client(const std::string& address, bool follow) : handle(curl_easy_init()) {
    if (!handle) return;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    // With this option, any status of 400 or above ends the transfer as CURLE_HTTP_RETURNED_ERROR
    // instead of delivering an error page as the body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls (under one byte a second for a minute) fails rather than hangs.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBuffer));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tarnwick");
  }

  std::string describe(CURLcode code) const {
    return error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  }
};

// ---- SHA-256 through libcrypto

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() { EVP_MD_CTX_free(context_); }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_, data, size); }
  // Two lower-case hex digits per byte, so a SHA-256 digest gives 64 characters in the same form
  // published_digest returns. Finalises the context, so it is called once, after every update.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
    return text;
  }

 private:
  EVP_MD_CTX* context_;
};

// ---- the download itself

struct Download {
  // The open ".part" descriptor; fetch_verified owns it and closes it.
  int file = -1;
  Sha256 digest;
  std::uint64_t count = 0;
  // Empty when the final response has no usable Content-Length; progress is then never reported.
  std::optional<std::uint64_t> total;
  const DownloadProgress* progress = nullptr;
  const DownloadCancelled* cancelled = nullptr;
  bool was_cancelled = false;
  // The errno of a failed write, or 0 when no write failed.
  int write_error = 0;
  Headers* headers = nullptr;
  // Content-Length is looked up once, at the first body chunk.
  bool total_read = false;
};

std::optional<std::uint64_t> parse_length(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  return text::parse_unsigned(value);
}

// Returning 0 instead of length makes curl stop with a write error. fetch_verified tells a cancel
// from a failed write by the flags set here, not by curl's code.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t length = size * count;
  if ((*download->cancelled)()) {
    download->was_cancelled = true;
    return 0;
  }
  if (!download->total_read) {  // the headers of the final response are complete by now
    download->total_read = true;
    if (auto value = download->headers->find("content-length")) download->total = parse_length(*value);
  }
  download->digest.update(data, length);
  // Repeats until every byte is written, covering short writes and writes interrupted by a signal.
  for (std::size_t written = 0; written < length;) {
    const ssize_t n = ::write(download->file, data + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      download->write_error = errno;
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  download->count += length;
  // 3 MB of an announced 12 MB reports 0.25. The clamp holds at 1.0 when more bytes arrive than
  // announced, and a zero length is skipped so that no division by zero occurs.
  if (download->total && *download->total != 0) {
    const double fraction = std::min(static_cast<double>(download->count) / static_cast<double>(*download->total), 1.0);
    (*download->progress)(static_cast<float>(fraction));
  }
  return length;
}

// Also asked while no bytes arrive, so that a cancel is seen on a quiet connection too.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* download = static_cast<Download*>(user);
  if ((*download->cancelled)()) {
    download->was_cancelled = true;
    return 1;
  }
  return 0;
}

// Follows redirects and collects the whole body in memory; used for the small checksum file.
Message<std::string> fetch_text(const std::string& address) {
  Client client(address, true);
  if (!client.handle) return std::unexpected("the HTTP client could not start");
  std::string body;
  curl_easy_setopt(client.handle.get(), CURLOPT_WRITEFUNCTION, into_string);
  curl_easy_setopt(client.handle.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(client.handle.get());
  if (code != CURLE_OK) return std::unexpected(client.describe(code));
  return body;
}

// The address that the latest-build address redirects to.
Message<std::string> resolve_latest(const std::string& latest) {
  // Redirects are not followed here: the answer is the Location header of the first response, and
  // its body is discarded.
  Client client(latest, false);
  if (!client.handle) return std::unexpected(fmt::format("Could not reach {}: the HTTP client could not start", latest));
  curl_easy_setopt(client.handle.get(), CURLOPT_WRITEFUNCTION, discard);
  const CURLcode code = curl_easy_perform(client.handle.get());
  if (code != CURLE_OK) return std::unexpected(fmt::format("Could not reach {}: {}", latest, client.describe(code)));
  const auto location = client.headers.find("location");
  if (!location || location->empty() || !visible_ascii(*location))
    return std::unexpected(fmt::format("{} didn't redirect to a download", latest));
  if (!location->starts_with("/")) return *location;
  // The origin is everything before the third "/" ("https:", "", "host"), then the path.
  std::size_t slashes = 0;
  std::size_t origin_end = latest.size();
  for (std::size_t i = 0; i < latest.size(); ++i) {
    if (latest[i] == '/' && ++slashes == 3) {
      origin_end = i;
      break;
    }
  }
  std::string origin = latest.substr(0, origin_end);
  return origin + "/" + location->substr(1);
}

}  // namespace

std::string build_server() {
  const char* mirror = std::getenv("TARNWICK_FFMPEG_SERVER");
  if (mirror == nullptr) return std::string(kBuildServer);
  std::string_view base(mirror);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// Falls back to the working directory when there is no user config folder.
fs::path dir() {
  const auto config = user_config_folder();
  return (config ? *config : fs::path(".")) / "Tarnwick" / "tools";
}

// The order is the search order: the downloaded copy in the tools folder wins over anything on
// PATH, and PATH entries are taken in their own order.
std::vector<fs::path> candidate_folders() {
  std::vector<fs::path> folders{dir()};
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  const auto config = user_config_folder();
  folders.push_back((config ? *config : fs::path(".")) / "Oxbarrow" / "tools");
  return folders;
}

std::string latest_build_address(std::string_view base) {
  return fmt::format("{}/redirect/latest/{}/{}/release/ffmpeg.zip", base, kSystemWord, kArchitectureWord);
}

// Returns the first whitespace-separated token of exactly 64 hex digits, lower-cased, so both a
// bare digest and a "digest  filename" line work; nullopt when there is none.
std::optional<std::string> published_digest(std::string_view checksum_text) {
  std::size_t at = 0;
  while (at < checksum_text.size()) {
    const auto start = checksum_text.find_first_not_of(" \t\r\n\f\v", at);
    if (start == std::string_view::npos) break;
    const auto end = checksum_text.find_first_of(" \t\r\n\f\v", start);
    const std::string_view token = checksum_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      std::string digest(token);
      std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return digest;
    }
    if (end == std::string_view::npos) break;
    at = end;
  }
  return std::nullopt;
}

// The checksum is fetched first, so nothing is downloaded when none is published. On success the
// caller gets the ".part" path and must remove it.
Message<fs::path> fetch_verified(const std::string& address, const fs::path& folder, const DownloadProgress& progress,
                                 const DownloadCancelled& cancelled) {
  initialise_curl();
  const std::string checksum_address = address + ".sha256";
  auto checksum = fetch_text(checksum_address);
  if (!checksum) return std::unexpected(fmt::format("Could not download {}: {}", checksum_address, checksum.error()));
  const auto expected = published_digest(*checksum);
  if (!expected) return std::unexpected("No checksum published for ffmpeg");

  const std::string name = last_segment(address);
  const fs::path part = folder / (name + ".part");
  const int file = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) return std::unexpected(fmt::format("Could not download {}: {}", address, system_reason(errno)));
  // Each failure after the open goes through this, which unlinks the partial file before returning
  // the message.
  auto failed = [&](std::string message) -> Message<fs::path> {
    ::unlink(part.c_str());
    return std::unexpected(std::move(message));
  };

  Client client(address, true);
  Download download;
  download.file = file;
  download.progress = &progress;
  download.cancelled = &cancelled;
  download.headers = &client.headers;
  CURLcode code = CURLE_FAILED_INIT;
  if (client.handle) {
    CURL* h = client.handle.get();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &download);
    // A cancel already set before the start is treated as an abort, so the request never connects.
    code = (*download.cancelled)() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK) download.was_cancelled = true;
  }
  // The descriptor is closed before any return, so it never leaks; errno is saved at once because
  // later calls may change it.
  const int closed = ::close(file);
  const int close_error = errno;
  // The checks run in order. A cancel comes first because the abort also makes curl return an
  // error. A write error comes before curl's code, which would report only a generic write failure
  // and hide the saved errno.
  if (download.was_cancelled) return failed("cancelled");
  if (download.write_error != 0)
    return failed(fmt::format("Could not download {}: {}", address, system_reason(download.write_error)));
  if (code != CURLE_OK) return failed(fmt::format("Could not download {}: {}", address, client.handle ? client.describe(code) : "the HTTP client could not start"));
  if (closed != 0) return failed(fmt::format("Could not download {}: {}", address, system_reason(close_error)));
  if (download.digest.hex() != *expected)
    return failed(fmt::format("{} didn't match its published checksum; try again", name));
  return part;
}

// The entry matches by its exact name or by ending in "/" and that name, so "build/ffmpeg" matches
// "ffmpeg"; the first match in archive order wins.
Message<void> unzip_one(const fs::path& archive, std::string_view entry, const fs::path& destination) {
  auto failure = [&](const std::string& why) {
    return std::unexpected(fmt::format("Could not unpack {}: {}", archive.string(), why));
  };
  int open_error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &open_error);
  if (zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure(why);
  }
  std::unique_ptr<zip_t, int (*)(zip_t*)> closing(zip, zip_close);

  const std::string suffix = "/" + std::string(entry);
  std::optional<zip_uint64_t> found;
  const zip_int64_t entries = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < entries && !found; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) continue;
    const std::string_view full(name);
    if (full == entry || full.ends_with(suffix)) found = static_cast<zip_uint64_t>(i);
  }
  if (!found) return failure(fmt::format("no {} inside", entry));

  zip_file_t* source = zip_fopen_index(zip, *found, 0);
  if (source == nullptr) return failure(zip_strerror(zip));
  // closing_source is declared after closing, so it is destroyed first and the entry is closed
  // before its archive.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closing_source(source, zip_fclose);
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return failure(system_reason(errno));
  std::vector<char> buffer(kReadBuffer);
  while (true) {
    const zip_int64_t got = zip_fread(source, buffer.data(), buffer.size());
    if (got < 0) {
      std::string why = zip_file_strerror(source);
      ::close(out);
      return failure(why);
    }
    // zip_fread returns 0 once the entry's data is exhausted.
    if (got == 0) break;
    for (zip_int64_t written = 0; written < got;) {
      const ssize_t n = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(out);
        return failure(system_reason(error));
      }
      written += n;
    }
  }
  if (::close(out) != 0) return failure(system_reason(errno));
  return {};
}

// The mode is set before the rename so that the file is executable from the moment it appears
// under its final name.
Message<void> install(const fs::path& from, const fs::path& to) {
  ::chmod(from.c_str(), 0755);
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(fmt::format("Could not install {}: {}", to.string(), system_reason(errno)));
  return {};
}

// An existing regular file at folder/ffmpeg is returned without touching the network.
Message<fs::path> ensure_ffmpeg(const fs::path& folder, const DownloadProgress& progress,
                                const DownloadCancelled& cancelled, std::string_view base) {
  const fs::path installed = folder / kExecutable;
  std::error_code error;
  if (fs::is_regular_file(installed, error)) return installed;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), error.message()));

  initialise_curl();
  auto address = resolve_latest(latest_build_address(base));
  if (!address) return std::unexpected(std::move(address.error()));
  auto part = fetch_verified(*address, folder, progress, cancelled);
  if (!part) return std::unexpected(std::move(part.error()));

  // The entry is unpacked under a side name and renamed afterwards, so a partly written file never
  // sits under the executable's name. The zip is removed whether unpacking succeeded or not.
  const fs::path unpacked = folder / "ffmpeg.unzipped";
  auto unzipped = unzip_one(*part, kExecutable, unpacked);
  fs::remove(*part, error);
  if (!unzipped) return std::unexpected(std::move(unzipped.error()));
  if (auto installed_now = install(unpacked, installed); !installed_now) return std::unexpected(std::move(installed_now.error()));
  return installed;
}

}  // namespace tools

// The first regular file named ffmpeg in the candidate folders; an error while checking a folder
// counts as not found there.
std::optional<fs::path> ffmpeg() {
  for (const auto& folder : tools::candidate_folders()) {
    const fs::path candidate = folder / tools::kExecutable;
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

Result<void> readable_movie(const fs::path& movie) {
  // A pipe or a device never ends, and ffmpeg would wait on it for ever. A missing file is left to
  // ffmpeg, whose words say so.
  std::error_code error;
  // A path that does not exist yields file_type::not_found, which is let through; any other
  // failure to read the status yields file_type::none and is refused.
  const auto type = fs::status(movie, error).type();
  if (type != fs::file_type::regular && type != fs::file_type::not_found)
    return fail(fmt::format("Can't read the recording: {} is not a regular file", movie.filename().string()));
  return {};
}

Result<std::string> stream_listing(const fs::path& ffmpeg, const fs::path& movie) {
  if (auto readable = readable_movie(movie); !readable) return fail(std::move(readable.error()));
  // ffmpeg given only an input prints its stream listing on the error stream; the exit status is
  // not looked at, and the trimmed error text is the result.
  auto listing = run_and_collect(ffmpeg, {"-hide_banner", "-nostdin", "-i", movie.string()});
  if (!listing) return fail(std::move(listing.error()));
  return trimmed_text(listing->err);
}

// Returns the first line holding both "Stream #" and the kind followed by a colon, such as "Stream
// #0:1: Audio: aac" for "Audio", without a trailing CR. The view points into listing and is valid
// only while listing is.
std::optional<std::string_view> stream_line(std::string_view listing, std::string_view kind) {
  const std::string tag = std::string(kind) + ":";
  std::size_t start = 0;
  while (start < listing.size()) {
    const auto end = listing.find('\n', start);
    std::string_view line = listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("Stream #") != std::string_view::npos && line.find(tag) != std::string_view::npos) return line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// An ffmpeg found in any candidate folder is used as is; only otherwise is one downloaded into the
// tools folder, its error given the context "Getting ffmpeg".
Result<fs::path> ensure_ffmpeg(const DownloadProgress& progress, const DownloadCancelled& cancelled) {
  if (auto found = ffmpeg()) return *found;
  auto provisioned = tools::ensure_ffmpeg(tools::dir(), progress, cancelled, tools::build_server());
  if (!provisioned) return fail(Error(std::move(provisioned.error())).context("Getting ffmpeg"));
  return *provisioned;
}

}  // namespace tarnwick
