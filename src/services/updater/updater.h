#pragma once
// The self-updater: reads the signed release feed, downloads a package,
// verifies its minisign signature against the build's public key, replaces
// the running executable and starts it again.
//
// The feed is JSON:
//   {
//     "version": "1.0.8",                      semantic version of the release
//     "notes": "What changed",                 optional
//     "pub_date": "2026-12-01T10:00:00Z",      optional, RFC 3339
//     "platforms": {
//       "linux-x86_64": {                      "{os}-{machine}" of the target
//         "url": "https://…/quarn-1.0.8",      the new executable
//         "signature": "…"                     the .minisig file, as text or base64
//       }
//     }
//   }
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/unique_fd.h"

namespace quarn::services::updater {

// The most an update's package may weigh.
inline constexpr uint64_t kMaxPackageBytes = 1ull << 30;

struct UpdaterConfig {
  std::string endpoint;        // the feed URL
  std::string public_key;      // base64 of the two-line minisign public-key file
  std::string current_version;
  std::string target;          // platform entry of the feed, e.g. "linux-x86_64"
  std::filesystem::path install_path;  // the executable to replace
  uint64_t max_package_bytes = kMaxPackageBytes;
};

struct Update {
  std::string version;
  std::optional<std::string> date;  // display text of the publication time
  std::optional<std::string> body;  // release notes
  std::string url;
  std::string signature;  // text of the .minisig file
};

// A downloaded package: a private (0600) file beside the installed
// executable, under a hidden name of its own until it is installed; removed
// when it goes uninstalled.
class PackageFile {
 public:
  PackageFile() = default;
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  uint64_t size() const { return size_; }

 private:
  friend class Updater;
  util::UniqueFd dir_;
  util::UniqueFd fd_;
  std::filesystem::path dir_path_;
  std::string name_;  // empty once installed
  uint64_t size_ = 0;
};

// Failures of making an updater, told apart for their messages.
struct EndpointError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The platform entry this build looks for: "linux-{machine}".
std::string current_target();
// "2026-12-01 10:00:00.0 +00:00:00" from an RFC 3339 time; empty when invalid.
std::optional<std::string> display_offset_date_time(const std::string& rfc3339);

class Updater {
 public:
  // Checks the endpoint (EndpointError) and the key (BuildError).
  explicit Updater(UpdaterConfig config);

  // The release offered by the feed when it is newer than the running version.
  // Throws Error with the reason otherwise failing.
  std::optional<Update> check() const;

  // Downloads the package into a PackageFile, never into memory: a declared
  // length over the bound is refused before any byte of the body is read,
  // and a body longer than it declared or than the bound is cut and refused.
  // on_chunk(chunk length, content length or none) runs for every chunk
  // received, on_finish once the body is complete.
  PackageFile download(const Update& update,
                       const std::function<void(uint64_t, std::optional<uint64_t>)>& on_chunk,
                       const std::function<void()>& on_finish) const;

  // Checks the package's file against its signature, and the signature's
  // trusted comment against the version the feed offered: it must be
  // exactly "quarn {version}". Throws Error otherwise.
  void verify(const Update& update, const PackageFile& package) const;

  // Gives the package the installed executable's permissions and renames it
  // over the executable.
  void install(const Update& update, PackageFile& package) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
};

// Replaces the process with a fresh start of the installed executable, with
// the same arguments. Returns only on failure (with the error text).
std::string restart_process(const std::filesystem::path& executable);

}  // namespace quarn::services::updater
