#pragma once
// The archive side of the panels' archive view: member path normalisation,
// catalogues of zip, tar and gzip-compressed tar archives with a cache of the
// two most recently indexed ones, the two listing commands, and the member
// walk that reading and extraction go through.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/file_item.h"
#include "services/archive/byte_reader.h"
#include "util/json.h"

namespace quarn::commands::archive {

// The normalised path of a member name: '\' read as '/', empty and "."
// components dropped. Throws "Absolute archive entry path: {}" or "Invalid
// archive entry path: {}" (a ".." component or a NUL character; the name as
// received).
std::string member_path(const std::string& name);

struct ArchiveEntry {
  std::string name;
  uint64_t size = 0;
  bool is_directory = false;
  std::string modified;
  uint64_t index = 0;  // the member's place in the walk (Member::index); not listed
};
Json to_json(const ArchiveEntry& e);

using Catalogue = std::shared_ptr<const std::vector<ArchiveEntry>>;

// What identifies one state of an archive file (links followed).
struct ArchiveVersion {
  std::string path;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime = 0, mtime_nsec = 0, ctime = 0, ctime_nsec = 0;

  static ArchiveVersion read(const std::string& path);
  static ArchiveVersion from_stat(const std::string& path, const struct stat& st);
  bool operator==(const ArchiveVersion& o) const;
};

// Paths compared component by component (a//b equals a/b).
bool same_path(const std::string& a, const std::string& b);

// The catalogue of the archive, from the cache or freshly indexed. A name
// stored more than once is listed once, as its last member (the one that
// extraction leaves in place), at that member's place; a folder member
// whose path is empty ("./") is the archive's top and is not listed. A zip is cached as
// its directory and listed once every member's local header has been
// checked (those the viewer checked before are not read again); damage
// found in a version is told again by every later command on it. A version
// read before its file's times could show a further change (within their
// step: a second where the file system keeps whole seconds) is used only
// once its end record and directory are found the same again, its local
// headers then checked anew; a tar is then read anew. Found the same once
// the change's step has passed since it was first read (times that lie
// ahead of the clock never pass by it), it serves as a settled one.
Catalogue cached_entries(const std::string& path);

enum class MemberKind { File, Directory, Other };

struct Member {
  std::string path;
  std::string modified;
  uint64_t size = 0;
  MemberKind kind = MemberKind::File;
  uint64_t index = 0;  // zip: its central directory record; tar: members handed on before it
};

enum class Visit { Continue, Stop };
// The visitor throws Error to end the walk with that text.
using Visitor = std::function<Visit(const Member&, services::archive::ByteReader&)>;

// Opens the archive and hands each member, in archive order, to the visitor.
// A zip member whose name a later member of the archive also has is passed
// over (the central directory tells that beforehand); a tar stream is handed
// on as it comes, repeated names included. A zip's local headers are all
// checked before the first member is handed on.
void visit_archive(const std::string& path, const Visitor& visitor);

using MemberUse = std::function<void(const Member&, services::archive::ByteReader&)>;
// Hands the member whose (normalised) path is `wanted` to `use`, walking the
// archive only as far as that member: a tar is read through it; a zip's
// directory comes from the listing's cache (or is read and kept there) and
// its local headers are read up to the member's, each once for the
// version. Throws "Archive entry not found: {}" when no member has the path.
void visit_member(const std::string& path, const std::string& wanted, const MemberUse& use);

// The commands.
Json archive_list(const std::string& path);
Json archive_list_dir(const std::string& path, const std::optional<std::string>& inner_path);
// The same answers written as text (byte for byte to_json_text of the above).
std::string archive_list_text(const std::string& path);
std::vector<models::FileItem> archive_list_dir_items(const std::string& path,
                                                     const std::optional<std::string>& inner_path);

// Removes every '/' from both ends.
std::string trim_slashes(const std::string& s);

// The non-empty '/'-separated components of a path (no "." handling).
std::vector<std::string> split_path(const std::string& p);

// For tests: forget every cached catalogue.
void clear_cache_for_test();
// For tests: how many archives have been indexed so far in this process.
uint64_t index_count_for_test();
// For tests: file times read as whole seconds, as file systems that keep no
// fraction of a second give them.
void whole_second_times_for_test(bool on);

}  // namespace quarn::commands::archive
