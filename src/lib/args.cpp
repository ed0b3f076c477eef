/*
 * Classifies argument keys as file names of some kind and refuses such texts holding a NUL. It
 * also looks keys up in the argument object and throws the shared "invalid args" error. path_kind
 * decides from the key and, for path, from and to, from the command's prefix. check_path consults
 * it only when a NUL is present.
 */
#include "lib/args.h"

#include "util/utf8.h"

namespace quarn {

namespace {

// A prefix longer than s compares unequal, so "ftp" does not match "ftp_".
bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool is_remote_command(const std::string& command) {
  return starts_with(command, "ftp_") || starts_with(command, "sftp_") || starts_with(command, "bunny_storage_");
}

}  // namespace

PathKind path_kind(const std::string& command, std::string_view key) {
  static constexpr std::string_view kLocal[] = {"paths",       "parts",       "outputPath", "localPath",
                                                "localDir",    "targetDir",   "archivePath", "sourcePaths",
                                                "baseDir",     "sshKeyPath",  "application"};
  static constexpr std::string_view kMember[] = {"entryPath", "files", "stripPrefix", "innerPath"};
  // These depend on the command: "to" for sftp_rename is Remote, "path" for fs_read_text is Local.
  if (key == "path" || key == "from" || key == "to") {
    return is_remote_command(command) ? PathKind::Remote : PathKind::Local;
  }
  // Remote whatever the command.
  if (key == "remotePath" || key == "remoteDir") return PathKind::Remote;
  for (auto k : kLocal)
    if (key == k) return PathKind::Local;
  for (auto k : kMember)
    if (key == k) return PathKind::ArchiveMember;
  return PathKind::None;
}

void Args::check_path(const char* key, const std::string& text) const {
  // Texts without a NUL return here, so path_kind is reached only for rejected candidates.
  if (text.find('\0') == std::string::npos) return;
  switch (path_kind(command_, key)) {
    case PathKind::None: return;
    // Only the local-path message passes the text through utf8_lossy; the other two insert it as
    // it is.
    case PathKind::Local: throw Error("Invalid filesystem path: " + utf8_lossy(text));
    case PathKind::ArchiveMember: throw Error("Invalid archive entry path: " + text);
    case PathKind::Remote: throw Error("Invalid remote path: " + text);
  }
}

const Json* Args::find(const char* key) const {
  // A non-object argument value makes every key missing: required keys fail, optional ones give
  // nullopt.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::fail(const char* key, const std::string& reason) const {
  throw Error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

}  // namespace quarn
