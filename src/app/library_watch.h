#pragma once

// Tells when the takes library changes from outside the window: a take made by `tarnwick record`
// or `tarnwick demo`, one copied in or removed, a movie that went missing or was put back. GIO's
// file monitors watch the library folder and each folder in it, on a thread of their own with its
// own main context, whatever loop the interface runs.

#include <filesystem>
#include <functional>
#include <memory>

namespace tarnwick::platform {

class LibraryWatch {
 public:
  // `changed` runs on the watch's thread, once or more for each change. A library that doesn't
  // exist yet is watched for its coming.
  static std::unique_ptr<LibraryWatch> start(std::filesystem::path library, std::function<void()> changed);
  ~LibraryWatch();

  struct Parts;

 private:
  explicit LibraryWatch(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tarnwick::platform
