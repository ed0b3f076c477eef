/*
 * Removes the source of a server-side move once every entry is verified against fresh listings and
 * read-back digests. Entries are parsed into Seen records and checked against one listing per
 * parent folder. Files are then downloaded in runs of kRun into work_folder, hashed with SHA-256
 * and compared with the recorded digest, looked up again, and removed one by one; folders go last.
 * Any mismatch returns a refusal and leaves everything not yet removed. A set cancel flag throws
 * "Transfer cancelled", and progress events report removed/total as removals happen.
 */
#include "commands/common/remove_moved.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <vector>

#include "services/local/checksum.h"
#include "services/transfer/names.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::commands::common {

namespace {

namespace transfer = services::transfer;

// Files read back (and then removed) per run of the download queue.
constexpr size_t kRun = 128;

// One entry as it was copied. The digest is filled only for files, and local_copy only when the
// entry named one.
struct Seen {
  std::string path;
  bool directory = false;
  uint64_t size = 0;
  std::string modified;
  std::optional<std::string> revision;
  std::string digest;
  std::optional<std::string> local_copy;
};

Seen read_entry(const Json& v) {
  if (!v.is_object()) throw Error("invalid type: " + std::string(v.type_name()) + ", expected an entry");
  Seen s;
  s.path = read_string(v.at("path"));
  s.directory = read_bool(v.at("isDirectory"));
  // An absent size or modified keeps 0 or ""; a null revision or localCopy counts as absent.
  if (v.contains("size")) s.size = read_u64(v.at("size"));
  if (v.contains("modified")) s.modified = read_string(v.at("modified"));
  if (v.contains("revision") && !v.at("revision").is_null()) s.revision = read_string(v.at("revision"));
  // Folders need no digest; a file without one fails to parse.
  if (!s.directory) s.digest = read_string(v.at("digest"));
  if (v.contains("localCopy") && !v.at("localCopy").is_null()) s.local_copy = read_string(v.at("localCopy"));
  return s;
}

// The entry as listed now differs from the one copied.
bool changed(const Seen& seen, const models::FileItem* fresh) {
  // A missing row, a link flag that is true or unknown, or a switch between file and folder all
  // count as changed.
  if (!fresh || fresh->is_symlink != std::optional<bool>(false) || fresh->is_directory != seen.directory) return true;
  if (seen.directory) return false;
  // The revision is compared only when one was recorded, and size and modified must match either
  // way. For example, the same revision with size 100 recorded and 120 now is still changed.
  if (seen.revision && fresh->revision != seen.revision) return true;
  return fresh->size != seen.size || fresh->modified != seen.modified;
}

// SHA-256 of a local file, or nothing when it cannot be read.
std::optional<std::string> digest_of(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a link at that path instead of hashing its target.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  try {
    return services::local::digest_hex(fd.get(), EVP_sha256(), "SHA-256 is not available");
  } catch (const Error&) {
    return std::nullopt;
  }
}

// A null CancelRef means the run can never be cancelled.
bool is_set(transfer::CancelRef cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

}  // namespace

void emit_removal_progress(App& app, const std::string& transfer_id, uint64_t removed, uint64_t total) {
  Json payload = Json::object();
  payload["transferId"] = transfer_id;
  payload["removed"] = removed;
  payload["total"] = total;
  try {
    // An emit failure is swallowed so it cannot fail the removal.
    app.emit("move-removal-progress", payload);
  } catch (...) {
  }
}

Json remove_moved(App& app, transfer::RemoteFiles& remote, const std::string& transfer_id, transfer::CancelRef cancel,
                  const std::string& work_folder, const Json& entries) {
  // Every entry is parsed before anything is listed, so a malformed entry throws before any
  // removal.
  if (!entries.is_array()) throw Error("invalid type: " + std::string(entries.type_name()) + ", expected a sequence");
  std::vector<Seen> tree;
  for (const auto& v : entries) tree.push_back(read_entry(v));
  const uint64_t total = tree.size();
  uint64_t removed = 0;
  Json answer = Json::object();
  // The refusal answer carries how many entries were already removed.
  const auto refuse = [&](const char* why, const std::string& path) {
    answer["removed"] = removed;
    answer["refused"] = why;
    answer["path"] = path;
    return answer;
  };
  const auto cancelled = [&] {
    if (is_set(cancel)) throw Error("Transfer cancelled");
  };

  // Each folder listed once; every entry must still be what was copied.
  std::map<std::string, std::vector<models::FileItem>> listings;
  for (const auto& seen : tree) {
    cancelled();
    const std::string parent = transfer::remote_parent(seen.path);
    auto it = listings.find(parent);
    // Each parent folder is listed once and cached, however many entries it holds.
    if (it == listings.end()) it = listings.emplace(parent, remote.list_for_walk(parent)).first;
    const std::string name = transfer::last_component(seen.path);
    const models::FileItem* fresh = nullptr;
    for (const auto& row : it->second) {
      // There is no break, so when names repeat the last matching row is the one checked.
      if (row.name == name) fresh = &row;
    }
    if (changed(seen, fresh)) return refuse("changed", seen.path);
  }
  // The first event reports 0 removed and is sent only after every entry passed the listing check.
  emit_removal_progress(app, transfer_id, 0, total);

  // Files deepest first, in runs: read back through the queue, checked,
  // then removed one by one.
  std::vector<const Seen*> files, folders;
  // Walking the input backwards puts contents before the folder that holds them, since each folder
  // precedes its contents, so both lists run deepest first.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) (it->directory ? folders : files).push_back(&*it);
  for (size_t start = 0; start < files.size(); start += kRun) {
    cancelled();
    // For example, 300 files give the runs [0,128), [128,256) and [256,300).
    const size_t end = std::min(files.size(), start + kRun);
    // The copies read back go with the run, however it ends.
    struct Copies : std::vector<std::string> {
      ~Copies() {
        // Unlinks each read-back copy on every exit from the run: normal end, refusal return or
        // thrown error.
        for (const auto& copy : *this) ::unlink(copy.c_str());
      }
    } copies;
    // Defaults to the run's first path, so a queue error that names no file still reports a path.
    std::string failed = files[start]->path;
    try {
      auto queue = remote.download_queue(cancel, false);
      for (size_t i = start; i < end; ++i) {
        // The name uses the global index i, so copies never collide within work_folder across
        // runs.
        copies.push_back(work_folder + "/" + std::to_string(i));
        transfer::QueuedFile q;
        q.from = files[i]->path;
        q.to = copies.back();
        q.size = files[i]->size;
        q.progress = [](uint64_t, uint64_t) {};
        q.done = [](bool) {};
        // When several files fail, the last failure callback decides the reported path.
        q.failed = [&failed, path = files[i]->path](const Error&) { failed = path; };
        queue->add(std::move(q));
      }
      queue->finish();
    } catch (const Error&) {
      // A cancel is rethrown as the error rather than turned into an "unverified" refusal.
      if (is_set(cancel)) throw;
      return refuse("unverified", failed);
    }
    for (size_t i = start; i < end; ++i) {
      const Seen& seen = *files[i];
      // copies is indexed from the run's start, unlike files.
      const std::string& copy = copies[i - start];
      const std::optional<std::string> current = digest_of(copy);
      if (!current) return refuse("unverified", seen.path);
      if (*current != seen.digest) return refuse("changed", seen.path);
      // An unreadable local copy gives nullopt, which differs from current, so it is refused as
      // "changed" under the local copy's path.
      if (seen.local_copy && digest_of(*seen.local_copy) != current) return refuse("changed", *seen.local_copy);
      cancelled();
      // The run was read back a while ago: right before its removal the
      // file must still be as listed (its size and time, as read back).
      const std::optional<models::FileItem> now = remote.entry(seen.path);
      // entry() gives a fresh lookup, so a file altered after its run was read back is refused
      // before its removal.
      if (changed(seen, now ? &*now : nullptr)) return refuse("changed", seen.path);
      remote.remove_file(seen.path);
      emit_removal_progress(app, transfer_id, ++removed, total);
    }
  }
  // Folders are removed after all files, deepest first, and are checked only by the first listing
  // pass.
  for (const Seen* folder : folders) {
    cancelled();
    remote.remove_dir(folder->path);
    emit_removal_progress(app, transfer_id, ++removed, total);
  }
  // Success reports the count alone, with no refused or path keys.
  answer["removed"] = removed;
  return answer;
}

}  // namespace quarn::commands::common
