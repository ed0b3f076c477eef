#pragma once
// The remote side of a transfer, as the protocol-neutral transfer code sees
// it. Each protocol (FTP, SFTP, Bunny Storage, ...) adapts its session to this
// interface once; the transfer core (transfers.h) then gives it the conflict
// policies, numbered "rename" names, progress events and cancellation checks,
// and commands/common/remote_transfer_commands.h registers its four transfer
// commands from it.
//
// The contract an adapter keeps:
// - One adapter serves one command: it may keep what it learned during it
//   (ListedFolders: the listing of each destination folder, read once), and
//   a new command adapts the session anew.
// - Every method throws quarn::Error with the protocol's own user-facing
//   text (for example "FTP upload failed: {}"); mtime() answers an unknown
//   time rather than failing, except when the server stops answering or the
//   transfer is cancelled, which ends the operation.
// - Paths are absolute remote paths as the commands pass them; the core never
//   invents one beyond a numbered sibling ("a-1.txt") and a child of a walked
//   folder.
// - exists() answers for a file or a folder alike; an error is one the user
//   must see (a listing that failed), never "absent". Where neither a
//   listing that shows the name nor the server's answer about the path
//   itself tells, it throws ExistenceUnknown.
// - list_for_walk() answers the entries of one folder with `is_symlink` set
//   (false for a plain file or folder): the walk refuses an entry whose kind
//   is unknown or a link, and every name must pass validate_remote_name.
// - upload() and download() call `progress` once with (0, size) before the
//   first byte and again after every chunk, read the cancel flag before every
//   chunk, and fail with a text containing "Transfer cancelled" once it is
//   set. A wait on a silent server must wake up to look at the flag too (at
//   least every util::cancel_poll), so that a cancel ends a stalled transfer
//   within a couple of seconds.
// - download() writes through a StagedDownload created with `allow_replace`:
//   the local destination is never left half-written, and no staging file
//   stays behind on failure or cancellation.
// - upload() never leaves a half file under the remote path: FTP and SFTP
//   write a hidden staging file beside it and rename it into place once
//   every byte arrived (services/transfer/staged_upload.h); a cancelled or
//   failed upload removes its staging file and leaves the destination as it
//   was. A staging file that replaces a file others may not read is private
//   from its creation. Where no staging file can end as the replaced file
//   (its mode, owner, group or link), the bytes go into the existing file,
//   and a failure after the first byte says so (partly_overwritten). A
//   staging file that became the only copy (the old file removed first) is
//   never removed (new_content_kept). It honours `allow_replace` as far as
//   the protocol can (see RemoteCapabilities::exclusive_create).
// - Times: with the options' preserveTimestamps on, the core gives each copy
//   its source's modification time: after upload(), set_mtime() (a queue
//   gives QueuedFile::mtime itself, on the connection that moved the file);
//   after a download, the local file takes the walk listing's exact_mtime,
//   or server_mtime(). A copy that does not take its time is complete all
//   the same, and its report says "timeNotKept".
// - A wait that moves no byte for util::io_timeout() fails the operation with
//   a text naming the server and the step; the session is then reconnected on
//   its next use.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/file_item.h"
#include "services/held_folder.h"
#include "services/transfer/private_files.h"
#include "util/error.h"

namespace quarn::services::transfer {

// Called with (bytes of the current file moved so far, that file's size): once
// with 0 before the first byte, then after every chunk.
using ByteProgress = std::function<void(uint64_t, uint64_t)>;
// The transfer's cancel flag (may be null: not cancellable).
using CancelRef = const std::atomic<bool>*;

// What differs between protocols, declared by each adapter.
struct RemoteCapabilities {
  // An upload without the replace allowance fails when the remote file
  // exists (SFTP: a rename that never replaces; FTP: the destination looked
  // at right before the rename). Without this the server replaces an
  // existing file whatever the allowance says (an HTTP PUT).
  bool exclusive_create = false;
  // mtime() is the server's own record of the file, in whole seconds (FTP
  // MDTM or MLST, SFTP stat). Without this it is read from a listing (to the
  // minute, for example), so "overwrite-older" compares at that precision.
  bool server_mtime = false;
  // The server renames in place (FTP RNFR/RNTO, SFTP rename). Without this
  // rename() throws the protocol's refusal and a move is a copy.
  bool rename = false;
  // An object store reached by one HTTP request per file (Bunny Storage):
  // storing an object creates the folders above it, the service keeps an
  // upload only when its whole body arrived, and download() makes the local
  // destination's missing parent folders itself once the server answered
  // with success. Its transfers take the object store's steps and events
  // (object_transfers.h).
  bool object_store = false;
  // rename() refuses to replace an entry that already holds the new name
  // (SFTP). Without this a rename may replace it (FTP RNTO).
  bool rename_never_replaces = false;
  // exists() and mtime() may answer from a listing of the folder read
  // earlier in the command (services/transfer/listed_folders.h); a step that
  // is about to replace a file asks latest_mtime() for the server's latest
  // word first.
  bool listed_answers = false;
  // set_mtime() can give a remote file a modification time (the server may
  // still refuse it for a file). Without this the service has no way to set
  // one: an upload's copy carries the time the service gives it.
  bool set_mtime = false;
};

// One file of a folder transfer, as the transfer core hands it to a
// FileQueue: its source and destination (local and remote by direction),
// its size (an upload's local size, a download's listed size) and what the
// queue reports about it, on the thread that calls the queue.
struct QueuedFile {
  std::string from;
  std::string to;
  uint64_t size = 0;
  // A download's local folder (the parent of `to`) as the transfer opened
  // it: the file is created and published relative to it. Null: by path.
  std::shared_ptr<const HeldFolder> local_folder;
  // An upload whose destination the command's conflict check found free: a
  // queue need not look at it again before writing (nothing there to keep).
  bool seen_free = false;
  // An upload's: the modification time to give the remote copy once its
  // bytes are in (the local file's, read when it was queued); none leaves
  // the time the server gives it. A download's copy is given its time by
  // the transfer core once `done` (see RemoteFiles::server_mtime).
  std::optional<int64_t> mtime;
  // As upload()'s and download()'s progress: once with 0, then as bytes move.
  ByteProgress progress;
  // Called right before `done` when the remote copy could not be given
  // `mtime` (see RemoteFiles::set_mtime): the file itself is complete.
  std::function<void()> time_not_kept;
  // The file is complete under its destination's name; `in_place` when an
  // upload wrote into the existing file rather than renaming a staging file
  // onto it (see RemoteFiles::upload).
  std::function<void(bool in_place)> done;
  // The file failed (or the transfer was cancelled while it was in flight);
  // called with the failure right before the queue throws it.
  std::function<void(const Error&)> failed;
  // An upload declined before any byte was sent (see Refused): where set,
  // the queue reports it here instead of failing, and goes on with the next
  // file.
  std::function<void(const Refused&)> refused;
  // An upload's local folder (the parent of `from`) as the walk opened it:
  // the file is opened relative to it, never through a link in its place.
  // Null: by path.
  std::shared_ptr<const HeldFolder> source_folder;
};

// "{path} was partly overwritten": an upload that wrote into the existing
// file (see RemoteFiles::upload) failed or was cancelled after its first
// byte, so the file under its own name holds neither its old content nor
// the new.
std::string partly_overwritten_text(const std::string& remote_path);
// "{cause}; {path} was partly overwritten", the failure of such an upload.
Error partly_overwritten(const std::string& cause, const std::string& remote_path);
// Whether a failure says that `remote_path` was partly overwritten.
bool says_partly_overwritten(const Error& failure, const std::string& remote_path);

// "{cause}; new content kept in {staging}": an upload whose staging file
// became the only copy (the old file was removed before the rename, where
// the server cannot replace in one step) and could not be given the
// destination's name.
Error new_content_kept(const std::string& cause, const std::string& staging);

// A file's failure inside a folder transfer, naming the file it hit (its
// source and its destination) after the cause; a cancel stays as it is.
Error file_failure(const Error& cause, const std::string& from, const std::string& to, bool upload);
inline Error file_failure(const Error& cause, const QueuedFile& file, bool upload) {
  return file_failure(cause, file.from, file.to, upload);
}

// The files of one folder transfer in the order the core decided them. A
// queue may keep several in flight and report them out of order; `add` may
// first wait for earlier ones, `finish` waits for all. The first failure is
// thrown (after its file's `failed`) by whichever call meets it, and ends
// the queue. A queue dropped unfinished (a failure, a cancel) removes what
// its unfinished files left: no half file stays under any name.
class FileQueue {
 public:
  virtual ~FileQueue() = default;
  virtual void add(QueuedFile file) = 0;
  virtual void finish() = 0;
};

class RemoteFiles;

// For a queue whose upload of `file` just completed: gives the remote copy
// `file.mtime` (when set) through `remote`, and calls `file.time_not_kept`
// when it did not take it.
void keep_time(RemoteFiles& remote, QueuedFile& file);

// A queue that tells `note` each file's destination as it is handed over
// (an adapter records it as taken), then passes the file on to `inner`.
std::unique_ptr<FileQueue> noting_queue(std::unique_ptr<FileQueue> inner,
                                        std::function<void(const std::string&)> note);

// Nothing tells whether anything is at a path: its folder's listing may
// leave the name out (FTP's LIST hides names beginning with a dot) and the
// server refused every question about the path itself. Such a name is never
// taken as absent: a step that would replace it leaves it and says so.
class ExistenceUnknown : public Error {
 public:
  explicit ExistenceUnknown(const std::string& path)
      : Error("Cannot tell whether " + path +
              " exists: the server's listing may leave it out and it answered no question about the path itself") {}
};

class RemoteFiles {
 public:
  virtual ~RemoteFiles() = default;
  virtual RemoteCapabilities capabilities() const = 0;
  virtual bool exists(const std::string& path) = 0;
  // Whole seconds since 1970, or nothing when unknown (see above).
  virtual std::optional<int64_t> mtime(const std::string& path) = 0;
  // The time read from the server now, whatever mtime() answered from (see
  // RemoteCapabilities::listed_answers).
  virtual std::optional<int64_t> latest_mtime(const std::string& path) { return mtime(path); }
  // Creates every missing component; "" and "/" create nothing.
  virtual void mkdir_p(const std::string& path) = 0;
  // Creates the missing folders of `path` below `existing`, a folder known
  // to be there (it, or a folder above it, may be reached through a link):
  // nothing at or above `existing` is looked at or made. By default
  // mkdir_p(path).
  virtual void mkdir_below(const std::string& existing, const std::string& path) {
    (void)existing;
    mkdir_p(path);
  }
  // The listing a recursive download or its totals walk (FTP: the strict
  // MLSD listing).
  virtual std::vector<models::FileItem> list_for_walk(const std::string& folder) = 0;
  // The same listing of one folder alone, read anew at every call, for a
  // look at a few folders of a tree (an adapter that reads a walk's tree
  // ahead, or keeps its listings, does not here).
  virtual std::vector<models::FileItem> list_folder(const std::string& folder) { return list_for_walk(folder); }
  // A cancelled transfer fails with a text that contains "Transfer cancelled".
  // True when the bytes went straight into the existing file (a replaced
  // file whose mode, owner or group a staging file could not end with, or
  // that a staging file could not stand in for privately, a link, a folder
  // where no staging file may be made); such an upload that fails after its
  // first byte says so (partly_overwritten). With `source_folder` the local
  // file is the entry of that name in it, opened without following a link.
  virtual bool upload(const std::string& local_path, const std::string& remote_path, const ByteProgress& progress,
                      CancelRef cancel, bool allow_replace,
                      std::shared_ptr<const HeldFolder> source_folder = {}) = 0;
  // Writes through a StagedDownload; `allow_replace` false refuses an
  // existing local file. With `folder` (the local path's folder as a folder
  // transfer opened it) the file is staged and published relative to it.
  virtual void download(const std::string& remote_path, const std::string& local_path, const ByteProgress& progress,
                        CancelRef cancel, bool allow_replace, std::shared_ptr<const HeldFolder> folder = {}) = 0;
  // Gives the remote file at `path` the modification time `seconds` (since
  // 1970, UTC). False when the service has no way to (see
  // RemoteCapabilities::set_mtime) or the server refused it for this file;
  // the file stays as it is. Throws only when the server stops answering or
  // the transfer is cancelled.
  virtual bool set_mtime(const std::string& path, int64_t seconds) {
    (void)path;
    (void)seconds;
    return false;
  }
  // The server's record of a file's modification time in whole seconds,
  // asked now: what a downloaded copy is given. Nothing when the server
  // tells none.
  virtual std::optional<int64_t> server_mtime(const std::string& path) { return latest_mtime(path); }
  // Gives `from` the free name `to` (see RemoteCapabilities::rename).
  virtual void rename(const std::string& from, const std::string& to) = 0;
  // The queues of folder transfers. By default each file runs at once, to
  // its end, through upload() or download().
  virtual std::unique_ptr<FileQueue> upload_queue(CancelRef cancel, bool allow_replace);
  virtual std::unique_ptr<FileQueue> download_queue(CancelRef cancel, bool allow_replace);
  // The listing a user browses (FTP: the plain listing, which servers without
  // MLSD also answer); by default the walk's listing.
  virtual std::vector<models::FileItem> list(const std::string& folder) { return list_for_walk(folder); }
  // The entry at `path` as the server shows it now (links not followed), in
  // the form list_for_walk() gives it; none when nothing is there. By
  // default from a fresh listing of its folder.
  virtual std::optional<models::FileItem> entry(const std::string& path);
  // For a name that a listing of its folder read through this adapter
  // lacked: where such listings may leave names out (FTP's LIST and names
  // beginning with a dot), the entry the server gives for the path itself
  // (with is_symlink set where it tells a file, a folder or a link), none
  // when nothing is there; ExistenceUnknown where it cannot tell. None by
  // default: listings show every name.
  virtual std::optional<models::FileItem> unlisted_entry(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // Whether a new file made from a private local file takes the mode new
  // files get in a folder others may write (so that the folder's members
  // may read it) rather than being private there: the transfer's own
  // choice, for the rest of the command (see private_new_file). Off until
  // set; a service that keeps no modes has nothing to do.
  virtual void share_private_files(bool share) { (void)share; }
  // Removes one file, never a folder. An adapter whose service cannot remove
  // a single file conditionally leaves this refusing.
  virtual void remove_file(const std::string& path) {
    throw Error("This service cannot remove a single file: " + path);
  }
  // Removes one empty folder; refusing by default, as remove_file.
  virtual void remove_dir(const std::string& path) {
    throw Error("This service cannot remove a single folder: " + path);
  }
};

}  // namespace quarn::services::transfer
