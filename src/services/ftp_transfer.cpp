// Data transfers of an FtpSession: STOR into a hidden staging file renamed
// onto the destination (RNFR/RNTO), and RETR into a staged local file, with
// progress callbacks and cancellation per chunk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "platform/writeback.h"
#include "services/ftp_client.h"
#include "services/staged_download.h"
#include "services/transfer/names.h"
#include "services/transfer/private_files.h"
#include "services/transfer/remote_files.h"
#include "services/transfer/staged_upload.h"
#include "util/deadline_flag.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::services {

namespace {

// The umask a private staging file is created under.
constexpr uint32_t kPrivateUmask = 077;

bool is_set(CancelFlagRef cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Cancellation inside a data transfer surfaces as the protocol layer's I/O
// failure.
using net::ftp::kCancelledIo;
using net::ftp::Interrupted;

// A destination that the upload must not replace: the core's own refusal,
// passed on without the protocol's frame.
class DestinationExists : public Error {
 public:
  explicit DestinationExists(const std::string& path) : Error("Destination already exists: " + path) {}
};

// A staging file that was not what this login made when it was looked at
// after its data: never renamed onto the destination.
class StagingChanged : public Error {
 public:
  StagingChanged(const std::string& staging, const std::string& path, const std::string& why, bool removed,
                 bool fresh = false)
      : Error("The staging file " + staging + " was not what this login wrote when looked at after its data (" +
              why + "): it was not renamed onto " + path +
              (fresh ? ", which was not made" : ", which keeps its old content") +
              (removed ? "" : "; " + staging + " is left where it is")) {}
};

// A staging file the server holds short of (or beyond) the bytes sent, as
// its size showed it right before the rename: never renamed, and removed.
class StagingShort : public Error {
 public:
  StagingShort(const std::string& staging, const std::string& path, uint64_t held, uint64_t sent, bool fresh)
      : Error(transfer::short_write_text(held, sent) + " of its staging file " + staging + ", which was not renamed onto " +
              path + (fresh ? ", which was not made" : ", which keeps its old content")) {}
};

// The user's file was not what the upload wrote when looked at right after
// it (see check_result): said as it is, and nothing else is removed.
class ResultChanged : public Error {
 public:
  using Error::Error;
};

// A download that brought more bytes than the server announced; its text is
// the staged download's size check.
class Overrun : public Error {
 public:
  Overrun(uint64_t received, uint64_t expected)
      : Error("Incomplete download: received " + std::to_string(received) + " bytes, expected " +
              std::to_string(expected)) {}
};

// A download whose local file could not take its data (a full disk, a quota,
// a read-only or forbidden folder): the file's failure, not the server's.
class LocalWriteFailed : public Error {
 public:
  explicit LocalWriteFailed(const std::string& cause) : Error(wrap_error("Write local file failed", cause)) {}
};

// While a transfer runs, every wait of the session looks at its cancel flag
// (a flag the caller set for a whole command stays when this one has none).
class CancelScope {
 public:
  CancelScope(FtpSession& session, CancelFlagRef cancel) : session_(session), before_(session.cancel()) {
    if (cancel) session_.set_cancel(cancel);
  }
  ~CancelScope() { session_.set_cancel(before_); }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  FtpSession& session_;
  CancelFlagRef before_;
};

// Receives at least a small chunk (or to the end of the data) so that a TLS
// connection's 16 KiB records do not each cost a callback.
constexpr size_t kMinChunk = 64 * 1024;

// Written data is handed to the disk in steps of this size while the download
// runs.
constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

// How often a transfer whose waits block counts what moved: an upload what
// the server has taken, a download what reached the file.
constexpr std::chrono::milliseconds kCountEvery{100};

}  // namespace

FtpSession::Written FtpSession::upload_with_progress_cancel(const std::string& local_path,
                                                            const std::string& remote_path,
                                                            const TransferCallback& progress, CancelFlagRef cancel,
                                                            bool may_replace, bool seen_free,
                                                            std::shared_ptr<const HeldFolder> source_folder,
                                                            UploadTime* time) {
  check_path("FTP upload failed", remote_path);
  CancelScope scope(*this, cancel);
  ensure_connected();
  util::UniqueFd file = open_upload_source(local_path, source_folder.get());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw Error(wrap_error("Read local file metadata failed", last_os_error_text()));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  progress(0, size);
  if (is_set(cancel)) throw Error("Transfer cancelled");
  // A protected destination is refused before any byte moves, and checked
  // again right before the rename. A file that may be replaced is looked at
  // first: what it holds decides whether a staging file can take its place.
  Destination dest;
  try {
    if (!may_replace && taken(remote_path, seen_free)) throw DestinationExists(remote_path);
    if (may_replace && !seen_free) dest = probe_destination(remote_path);
  } catch (const DestinationExists&) {
    throw;
  } catch (const Error& e) {
    throw Error(wrap_error("FTP upload failed", e.text()));
  }
  using Kind = Destination::Kind;
  const std::string folder = parent_ftp_path(remote_path);
  // A replaced file whose content others may not read is staged under an
  // owner-only umask: its staging file is private from its creation.
  const bool replaces_file = dest.kind == Kind::File;
  const bool private_staging = replaces_file && dest.mode && !(*dest.mode & 0004);
  bool in_place = dest.kind == Kind::Link;
  bool shared = false;
  // Another account may replace names in the folder (or in one above it),
  // or nothing shows that none may: the user's file is looked at once more
  // when it is written, and the folders on its way that such an account
  // could swap.
  bool look_after = false;
  std::vector<Passage> passages;
  // A new file made from a private file where another account may replace
  // names on the way (or nothing shows who may): private from its first
  // byte, under the owner-only umask where the server offers SITE UMASK
  // and is seen to apply it. Else, where only nothing shows who may write
  // the folder, it is made empty and given an owner-only mode with SITE
  // CHMOD before its data (`chmod_first`); where another account is shown
  // to be able to write, or the server offers neither, it is refused: an
  // account that may write there can open the empty file before SITE CHMOD
  // and read everything written into it later.
  bool private_new = false;
  bool chmod_first = false;
  // The folder that makes it so, and whether it is one that shows nothing.
  transfer::SharedFolder new_where;
  try {
    FolderLook look = look_at_folder(folder, remote_path, dest);
    shared = look.others_write;
    look_after = look.others_write || look.unseen;
    passages = std::move(look.passages);
    std::optional<transfer::SharedFolder> way;
    if (look_after) way = transfer::SharedFolder{look.where, !look.others_write};
    const std::optional<transfer::SharedFolder> private_place =
        dest.kind == Kind::Absent ? transfer::private_new_file(st.st_mode, share_private_, folder, look.own, way)
                                  : std::nullopt;
    if (private_place) {
      private_new = true;
      new_where = *private_place;
      chmod_first = !umask_offered() || !umask_applies(folder);
      // An account that may open files in the folder could open the empty
      // file before it is made private, and read all that is written later.
      if (chmod_first && !private_place->unseen) {
        throw transfer::private_new_file_refusal(remote_path, *private_place,
                                                 "this server has no way to make a new file private from its first "
                                                 "byte");
      }
      if (chmod_first && (chmod_unknown_ || chmod_works_ == false)) {
        throw transfer::private_new_file_refusal(remote_path, *private_place,
                                                 "this server has no way to make a new file private");
      }
    }
    if (replaces_file || in_place) {
      // Content others may not read (or whose mode is not shown).
      const bool private_file = replaces_file && (!dest.mode || private_staging);
      // Where nothing shows who may write the folder, a file shown private
      // is kept from any name another account could replace (one whose mode
      // is not shown is written in place, as everywhere).
      if ((look.others_write && (in_place || private_file)) || (look.unseen && private_staging)) {
        // Another account may replace any name there between two commands:
        // content others may not read goes only into the file itself, once
        // it is seen to be this login's own (a link's content may be
        // anyone's).
        check_own_file(remote_path, dest, look);
        in_place = true;
      } else if (replaces_file) {
        in_place = !staging_can_replace(remote_path, dest, folder, private_staging, look.masked);
      }
    }
  } catch (const transfer::Refused& r) {
    throw r.framed("FTP upload failed");
  } catch (const Error& e) {
    throw Error(wrap_error("FTP upload failed", e.text()));
  }
  std::unique_ptr<net::ftp::DataConnection> data;
  // Into the existing file: once its STOR went out, a failure leaves it
  // partly overwritten, and says so. The file is then looked at once more:
  // still the one that was there (a link where it was one), of the size
  // written. Where another account may swap a folder on the way, a private
  // file's STOR runs under the owner-only umask: a file it would create
  // in that account's folder instead is private from its first byte.
  const auto store_in_place = [&] {
    if (::lseek(file.get(), 0, SEEK_SET) != 0) throw Error(wrap_error("Read local file failed", last_os_error_text()));
    bool private_store = false;
    store_opened_ = false;
    try {
      private_store = private_staging && look_after && umask_offered();
      if (private_store) set_umask(kPrivateUmask);
      store(file.get(), size, remote_path, progress, data);
    } catch (const Error& e) {
      if (data) data->abandon();
      // The owner-only umask never outlasts the upload on a login out of step.
      if (private_store) drop_connection();
      const std::string text = wrap_error("FTP upload failed", e.text());
      if (!store_opened_) throw Error(text);
      throw transfer::partly_overwritten(text, remote_path);
    }
    if (private_store) restore_umask();
    // What the server kept of what was sent: where another account may
    // replace the name, the look at what is there tells it too.
    if (look_after) {
      check_result(remote_path, size, dest, passages, std::nullopt, true);
      return Written::InPlace;
    }
    std::optional<uint64_t> held;
    try {
      held = held_size(remote_path);
    } catch (const Error& e) {
      throw transfer::partly_overwritten(wrap_error("FTP upload failed", e.text()), remote_path);
    }
    if (held && *held != size) {
      throw transfer::partly_overwritten(
          wrap_error("FTP upload failed", transfer::short_write_text(*held, size) + " of " + remote_path),
          remote_path);
    }
    return Written::InPlace;
  };
  if (in_place) return store_in_place();
  const std::string staging = transfer::upload_staging_path(remote_path);
  // Removes the staging file after a failure: nothing, or what the failure
  // adds where it stays on the server.
  const auto left_behind = [&](std::unique_ptr<net::ftp::DataConnection> open) -> std::string {
    return discard_upload(staging, std::move(open)) ? std::string() : transfer::staging_left_text(staging);
  };
  // A staging file that must be private, the first in a folder whose new
  // files' owner and group this session has not seen yet, or any in a folder
  // others may write, is made empty and looked at before any data: the bytes
  // then go once, to where they stay, and never into a file that others
  // could read.
  const bool check_first =
      replaces_file && (private_staging || shared || new_files_.find(folder) == new_files_.end());
  Destination made;
  if (check_first) {
    StagingFit fit = StagingFit::Refused;
    try {
      fit = prepare_staging(staging, dest, folder, private_staging, made);
    } catch (const Error& e) {
      throw Error(wrap_error("FTP upload failed", e.text()) + left_behind(nullptr));
    }
    if (fit != StagingFit::Fits) return store_in_place();
    // The owner this login's files get, where no one else could have put
    // that file there.
    if (!shared && !placeholder_names(made.owner, made.group)) own_owner_ = made.owner;
  }
  // A private new file's staging file where the server offers no SITE
  // UMASK: made empty and private before its data.
  if (chmod_first) {
    std::string why;
    try {
      why = make_private_empty(staging, made);
    } catch (const Error& e) {
      throw Error(wrap_error("FTP upload failed", e.text()) + left_behind(nullptr));
    }
    if (!why.empty()) throw transfer::private_new_file_refusal(remote_path, new_where, why).framed("FTP upload failed");
  }
  // Staging files created under the owner-only umask.
  const bool owner_only = private_staging || (private_new && !chmod_first);
  // A control connection the server closed meanwhile is found here at the
  // latest; the staging file is then written again from the start on a
  // fresh login, once. Only the staging file is touched until the rename.
  const auto store_once_more = [&] {
    try {
      // (A staging file made first still has the owner-only umask set.)
      if (owner_only && !check_first) set_umask(kPrivateUmask);
      store(file.get(), size, staging, progress, data);
    } catch (const Interrupted&) {
      throw;
    } catch (const Error&) {
      // A file made private before its data is not made again by a STOR
      // that would make it as the server makes new files.
      if (!inner_->lost() || is_set(cancel) || chmod_first) throw;
      data.reset();
      reconnect();
      if (::lseek(file.get(), 0, SEEK_SET) != 0) throw;
      progress(0, size);
      if (owner_only) set_umask(kPrivateUmask);
      store(file.get(), size, staging, progress, data);
    }
  };
  // The owner-only umask never outlasts the staging file's creation: set
  // back after it, or, where that cannot be said in step (a failure half-way),
  // the login goes and the next operation logs in afresh.
  const auto store_staging = [&] {
    try {
      store_once_more();
    } catch (...) {
      if (owner_only) {
        data.reset();
        drop_connection();
      }
      throw;
    }
    if (owner_only) restore_umask();
  };
  // What the renamed staging file must be: this login's plain file, with
  // the replaced file's owner and group (a staging file that replaces one
  // was seen to get them), or those of this login's new files in the
  // folder where known.
  const auto staged_result = [&] {
    Destination want = dest;
    want.kind = Kind::File;
    if (!replaces_file) {
      want.owner.clear();
      want.group.clear();
      if (const auto known = new_files_.find(folder); known != new_files_.end()) {
        want.owner = known->second.owner;
        want.group = known->second.group;
      }
    }
    return want;
  };
  bool only_copy = false;
  // The server's answers to the looks sent with the rename.
  std::optional<std::vector<net::ftp::Reply>> renamed;
  try {
    try {
      store_staging();
    } catch (const net::ftp::ReplyError& e) {
      // No staging file may be made in the folder, but the file there may
      // be written.
      if (data || !e.permanent() || dest.kind == Kind::Absent || dest.kind == Kind::Other) throw;
      if (check_first) discard_upload(staging, nullptr);
      ensure_connected();
      return store_in_place();
    }
    // A cancel that came with the last bytes still keeps the destination.
    if (is_set(cancel)) throw Error(kCancelledIo);
    // Every staging file that is to take a file's place is looked at once
    // its data is in, right before the rename: one looked at before its
    // data must still be what it was then (and gets the old file's mode,
    // a private one only now); any other is looked at for the first time.
    // A private new file's staging file must still be this login's and
    // private.
    if (private_new) check_private_new(staging, remote_path, size, chmod_first ? &made : nullptr);
    const bool took = !replaces_file ? true
                      : check_first  ? staging_still_fits(staging, remote_path, dest, made, private_staging)
                                     : staging_took_place(staging, remote_path, dest, folder, private_staging);
    if (!took) {
      // The staging file cannot end as the old file: the bytes go into the
      // old file after all, and the staging file goes whatever comes of it.
      struct Discard {
        FtpSession& session;
        const std::string& staging;
        ~Discard() { session.discard_upload(staging, nullptr); }
      } discard{*this, staging};
      return store_in_place();
    }
    renamed = publish_upload(staging, remote_path, may_replace, seen_free, size, only_copy, time,
                             look_after ? result_looks(remote_path, passages) : std::vector<std::string>{});
  } catch (const ResultChanged&) {
    throw;
  } catch (const DestinationExists&) {
    discard_upload(staging, std::move(data));
    throw;
  } catch (const StagingChanged& e) {
    // Removed already where it was still this login's file, else left.
    throw Error(wrap_error("FTP upload failed", e.text()));
  } catch (const UploadOutcomeUnknown& e) {
    if (!only_copy) discard_upload(staging, nullptr);
    throw UploadOutcomeUnknown(wrap_error("FTP upload failed", e.text()));
  } catch (const Interrupted& e) {
    if (only_copy) {
      return keep_only_copy(staging, remote_path, wrap_error("FTP upload failed", e.text()), size,
                            look_after ? std::optional(staged_result()) : std::nullopt, passages);
    }
    // A server that let the upload time out is not waited on again: its
    // staging file goes with the session's next operation.
    if (is_set(cancel_)) {
      discard_upload(staging, std::move(data));
    } else {
      stale_uploads_.push_back(staging);
      throw Error(wrap_error("FTP upload failed", e.text()) + transfer::staging_left_text(staging));
    }
    throw Error(wrap_error("FTP upload failed", e.text()));
  } catch (const Error& e) {
    // Partly overwritten in place: said as it is.
    if (e.text().rfind("FTP upload failed", 0) == 0 && transfer::says_partly_overwritten(e, remote_path)) throw;
    if (only_copy) {
      return keep_only_copy(staging, remote_path, wrap_error("FTP upload failed", e.text()), size,
                            look_after ? std::optional(staged_result()) : std::nullopt, passages);
    }
    throw Error(wrap_error("FTP upload failed", e.text()) + left_behind(std::move(data)));
  }
  // The staging file has the destination's name: only that is looked at.
  if (look_after) check_result(remote_path, size, staged_result(), passages, renamed);
  return Written::Staged;
}


FtpSession::StagingFit FtpSession::prepare_staging(const std::string& staging, const Destination& dest,
                                                   const std::string& folder, bool private_staging,
                                                   Destination& made) {
  bool opened = false;
  try {
    if (private_staging) set_umask(kPrivateUmask);
    auto data = inner_->open_data("STOR " + staging);
    opened = true;
    data->finish();
    made = probe_destination(staging);
  } catch (const net::ftp::ReplyError& e) {
    // Answered in step: the login's umask is set back.
    if (private_staging) restore_umask();
    if (!opened && e.permanent()) return StagingFit::Refused;
    throw;
  } catch (...) {
    // The owner-only umask never outlasts the creation on a login out of step.
    if (private_staging) drop_connection();
    throw;
  }
  const bool file = made.kind == Destination::Kind::File && made.mode;
  if (file) {
    NewFile& known = new_files_[folder];
    known.owner = made.owner;
    known.group = made.group;
    if (!private_staging) known.mode = *made.mode;
    known.acl = made.acl;
  }
  // An access-control list the old file did not have (a folder's default
  // one) may let others in: such a file never takes its place.
  bool fits = file && made.owner == dest.owner && made.group == dest.group &&
              !placeholder_names(made.owner, made.group) && (!made.acl || dest.acl);
  // Private: no one but its owner may read or write it (an access-control
  // list may let others in whatever the bits say; a server may answer SITE
  // UMASK without applying it).
  if (fits && private_staging) fits = (*made.mode & 077) == 0 && !made.acl;
  // A file others may read anyway takes the old file's mode at once.
  if (fits && !private_staging && *made.mode != *dest.mode) {
    fits = give_mode(staging, *dest.mode);
    if (fits) made.mode = *dest.mode;
  }
  if (fits) return StagingFit::Fits;
  if (private_staging) restore_umask();
  // A link or folder in its place is not this login's to remove.
  if (made.kind != Destination::Kind::Link && made.kind != Destination::Kind::Other) discard_upload(staging, nullptr);
  return StagingFit::Unfit;
}

std::string FtpSession::make_private_empty(const std::string& staging, Destination& made) {
  {
    auto data = inner_->open_data("STOR " + staging);
    data->finish();
  }
  const bool given = give_mode(staging, 0600);
  made = probe_destination(staging);
  using Kind = Destination::Kind;
  std::string why;
  if (!given) {
    why = chmod_unknown_ ? "this server has no way to make a new file private"
                         : "the server would not make its staging file " + staging + " private";
  } else if (made.kind != Kind::File) {
    why = "its staging file " + staging + " was " +
          (made.kind == Kind::Link ? "a link" : made.kind == Kind::Absent ? "gone" : "not a file") +
          " once made";
  } else if (!made.mode || (*made.mode & 077) != 0 || made.acl) {
    why = "the server did not show its staging file " + staging + " private once made so";
  }
  // A link or folder in its place is not this login's to remove.
  if (!why.empty() && made.kind != Kind::Link && made.kind != Kind::Other) discard_upload(staging, nullptr);
  return why;
}

void FtpSession::check_private_new(const std::string& staging, const std::string& path, uint64_t size,
                                   const Destination* made) {
  const Destination now = probe_destination(staging);
  using Kind = Destination::Kind;
  const std::string why = staging_doubt(now, made, false, true);
  if (why.empty()) return;
  // This login's file (the one it made, or, under the umask, a plain file
  // of the size written: one the server did not make private) goes; anything
  // else is left where it is.
  bool removed = now.kind == Kind::Absent;
  if (now.kind == Kind::File && (made ? now.owner == made->owner && now.group == made->group : now.size == size)) {
    discard_upload(staging, nullptr);
    removed = true;
  }
  throw StagingChanged(staging, path, why, removed, true);
}

bool FtpSession::give_mode(const std::string& staging, uint32_t mode) {
  if (chmod_works_ != false && site_chmod(staging, mode)) return true;
  chmod_works_ = false;
  return false;
}

bool FtpSession::staging_can_replace(const std::string& path, const Destination& dest, const std::string& folder,
                                     bool private_staging, bool masked) {
  // Without a mode the old file cannot be matched, nor its group without
  // the names.
  if (!dest.mode || masked || placeholder_names(dest.owner, dest.group)) return false;
  // No way to make the staging file private, and the old file is not
  // readable by everyone.
  if (private_staging && !umask_offered()) return false;
  // Whether the login may give modes is asked once, with the old file's
  // own mode on the old file.
  if (!chmod_works_) chmod_works_ = site_chmod(path, *dest.mode);
  // What a new file got in this folder before: another owner or group is
  // never the old file's (a server gives none), and another mode needs a
  // SITE CHMOD the server refuses.
  auto known = new_files_.find(folder);
  if (known != new_files_.end() && (known->second.owner != dest.owner || known->second.group != dest.group ||
                                    (known->second.acl && !dest.acl))) {
    return false;
  }
  std::optional<uint32_t> mode;
  if (private_staging) {
    mode = 0600;
  } else if (known != new_files_.end()) {
    mode = known->second.mode;
  }
  return *chmod_works_ || !mode || *mode == *dest.mode;
}

bool FtpSession::staging_took_place(const std::string& staging, const std::string& path, const Destination& dest,
                                    const std::string& folder, bool private_staging) {
  const Destination made = probe_destination(staging);
  using Kind = Destination::Kind;
  // What this login's new files got in the folder so far: a staging file
  // with another owner or group is not the one this login made.
  const auto before = new_files_.find(folder);
  std::string why;
  if (made.kind == Kind::Link) {
    why = "a link";
  } else if (made.kind != Kind::File) {
    why = made.kind == Kind::Absent ? "gone" : "not a file";
  } else if (made.mode && before != new_files_.end() &&
             (made.owner != before->second.owner || made.group != before->second.group)) {
    why = "owned by " + made.owner + ":" + made.group;
  }
  if (!why.empty()) {
    Destination ours;
    if (before != new_files_.end()) {
      ours.owner = before->second.owner;
      ours.group = before->second.group;
    }
    throw StagingChanged(staging, path, why, remove_if_ours(staging, made, ours));
  }
  // A server that shows no mode for it (a listing that leaves out its dot
  // name) cannot show that it ends as the old file.
  if (!made.mode) return false;
  NewFile& known = new_files_[folder];
  known.owner = made.owner;
  known.group = made.group;
  if (!private_staging) known.mode = *made.mode;
  known.acl = made.acl;
  if (made.owner != dest.owner || made.group != dest.group || placeholder_names(made.owner, made.group)) return false;
  if (made.acl && !dest.acl) return false;
  if (*made.mode == *dest.mode) return true;
  return give_mode(staging, *dest.mode);
}

bool FtpSession::staging_still_fits(const std::string& staging, const std::string& path, const Destination& dest,
                                    const Destination& made, bool private_staging) {
  const Destination now = probe_destination(staging);
  const std::string why = staging_doubt(now, &made, made.acl, private_staging);
  if (!why.empty()) throw StagingChanged(staging, path, why, remove_if_ours(staging, now, made));
  return *now.mode == *dest.mode || give_mode(staging, *dest.mode);
}

std::string FtpSession::staging_doubt(const Destination& now, const Destination* made, bool acl, bool must_be_private) {
  using Kind = Destination::Kind;
  if (now.kind == Kind::Link) return "a link";
  if (now.kind != Kind::File || !now.mode) {
    return now.kind == Kind::Absent ? "gone" : now.kind == Kind::Other ? "not a file" : "no mode shown";
  }
  if (made && (now.owner != made->owner || now.group != made->group)) return "owned by " + now.owner + ":" + now.group;
  if (now.acl != acl) return "an access-control list";
  if (must_be_private && (*now.mode & 077) != 0) return "readable by others";
  return {};
}

bool FtpSession::remove_if_ours(const std::string& staging, const Destination& now, const Destination& made) {
  if (now.kind == Destination::Kind::Absent) return true;
  // A plain file with the owner and group this login's files get; a link,
  // or anyone else's file, stays as it is.
  if (now.kind != Destination::Kind::File || made.owner.empty() || now.owner != made.owner ||
      now.group != made.group || placeholder_names(now.owner, now.group)) {
    return false;
  }
  discard_upload(staging, nullptr);
  return true;
}

bool FtpSession::placeholder_names(const std::string& owner, const std::string& group) const {
  return owner.empty() || group.empty() || (owner == "owner" && group == "group") ||
         (owner == "0" && group == "0" && user_ != "root");
}

std::optional<std::string> FtpSession::stat_listing(const std::string& path) {
  try {
    const net::ftp::Reply r = inner_->command("STAT " + path);
    if (r.code / 100 == 2) return r.text;
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
    if (inner_->lost() || is_set(cancel_)) throw;
    drop_connection();
    ensure_connected();
  }
  return std::nullopt;
}

void FtpSession::note_listed_folders(const std::string& folder, const std::string& text) {
  // Owner and group of each entry listed, by name: two told apart show that
  // this server lists real names.
  std::optional<std::pair<std::string, std::string>> first;
  net::ftp::each_stat_entry(text, static_cast<int64_t>(std::time(nullptr)), [&](net::ftp::ListEntry& e) {
    if (e.name == ".") {
      FolderSeen& own = folders_[folder];
      if (!own.own) own.own = e;
      return false;
    }
    if (e.name == ".." || e.name.rfind(transfer::kUploadStagingPrefix, 0) == 0) return false;
    const std::pair<std::string, std::string> names{e.owner, e.group};
    if (!first) first = names;
    if (names != *first) names_told_apart_ = true;
    if (e.kind == net::ftp::EntryKind::Directory && e.name.find('/') == std::string::npos) {
      FolderSeen& child = folders_[transfer::remote_child(folder, e.name)];
      child.own = e;
      child.own_looked = true;
      child.own_in_parent = true;
    }
    return false;
  });
  folders_[folder].contents_listed = true;
}

void FtpSession::own_from_parent(const std::string& folder) {
  const std::string parent = parent_ftp_path(folder);
  if (folder == "/" || parent == folder || folders_[folder].own_in_parent) return;
  // (A listing read before this folder was made does not show it: the
  // parent is listed anew.)
  if (const auto text = stat_listing(parent)) note_listed_folders(parent, *text);
}

const std::optional<net::ftp::ListEntry>& FtpSession::own_entry(const std::string& folder) {
  FolderSeen& seen = folders_[folder];
  if (!seen.own_looked) {
    own_from_parent(folder);
    if (!seen.own && !seen.contents_listed) {
      if (const auto text = stat_listing(folder)) note_listed_folders(folder, *text);
    }
    seen.own_looked = true;
  }
  return seen.own;
}

const std::string& FtpSession::login_home() {
  if (!home_) {
    // The folder every relative path starts from: a chrooted login's "/", a
    // local login's home.
    try {
      home_ = inner_->pwd();
    } catch (const Interrupted&) {
      throw;
    } catch (const Error&) {
      if (inner_->lost()) throw;
      home_ = "/";
    }
    if (home_->empty() || home_->front() != '/') home_ = "/";
    while (home_->size() > 1 && home_->back() == '/') home_->pop_back();
  }
  return *home_;
}

bool FtpSession::names_tell(const net::ftp::ListEntry& e) const {
  const bool all_ftp = e.owner == "ftp" && e.group == "ftp" && !names_told_apart_;
  return !placeholder_names(e.owner, e.group) && !all_ftp;
}

bool FtpSession::owned_by_login_or_root(const net::ftp::ListEntry& e, const std::string& stand_in) const {
  if (e.owner == "root" || e.owner == "0") return true;
  if (!names_tell(e)) return false;
  return e.owner == user_ || (!own_owner_.empty() ? e.owner == own_owner_ : e.owner == stand_in);
}

void FtpSession::look_above(const std::string& folder, FolderLook& look, const std::string& stand_in) {
  const std::string home = login_home();
  const bool inside = home == "/" || folder == home || folder.rfind(home + "/", 0) == 0;
  const std::string top = inside ? home : "/";
  // The nearest folder above that says others may write, or that shows
  // nothing.
  std::string others, unseen;
  for (std::string child = folder; child != top && child != "/";) {
    const std::string holder = parent_ftp_path(child);
    if (holder == child) break;
    const bool at_top = holder == top || holder == "/";
    const std::optional<net::ftp::ListEntry> own = own_entry(holder);
    const FolderSeen& below = folders_[child];
    bool may_write = false;
    if (own && own->mode) {
      const uint32_t mode = *own->mode;
      const bool sticky = (mode & 01000) != 0;
      // Whoever owns the folder may rename what it holds (and give itself
      // the right to): anyone but this login, the owner of the folder below
      // it on the way, or root. Names that carry nothing tell only whether
      // they are those of the folder below.
      const bool owner_other = below.own && own->owner != below.own->owner &&
                               (names_tell(*own) ? !owned_by_login_or_root(*own, stand_in)
                                                 : own->owner != "root" && own->owner != "0" &&
                                                       own->owner != user_ && own->owner != own_owner_);
      may_write = own->acl || (!sticky && (mode & 0022) != 0) || owner_other;
      if (may_write && others.empty()) others = holder;
    } else if (!at_top) {
      // The login's home (or the root) shows no entry on many servers; a
      // folder below it that shows none may be anyone's.
      may_write = true;
      if (unseen.empty()) unseen = holder;
    }
    if (may_write && below.own && below.own_in_parent) {
      look.passages.push_back(Passage{holder, basename(child), *below.own});
    }
    if (at_top) break;
    child = holder;
  }
  if (!others.empty() && !look.others_write) {
    look.others_write = true;
    look.where = others;
  }
  if (!unseen.empty()) {
    if (!look.others_write && !look.unseen) look.where = unseen;
    look.unseen = true;
  }
}

FtpSession::FolderLook FtpSession::look_at_folder(const std::string& folder, const std::string& path,
                                                  const Destination& dest) {
  using Kind = Destination::Kind;
  // Whether the names listed carry something is asked of the folder's
  // entries only where the file shows the name a server shows for every
  // owner and group when it hides them.
  const bool ftp_names = dest.kind == Kind::File && dest.owner == "ftp" && dest.group == "ftp";
  FolderSeen& seen = folders_[folder];
  // A folder whose entries all showed "ftp ftp" is looked at again: a file
  // this login made there since may show that the names are real.
  const bool read_entries = ftp_names && (!seen.entries_read || (seen.all_ftp && !names_told_apart_));
  if (!seen.looked || read_entries) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The folder's own entry: its line in its parent's listing, else the
    // "." line of its own.
    if (!seen.looked) own_from_parent(folder);
    if (read_entries || !seen.own) {
      // Owner and group of each entry listed, by name: two told apart show
      // that this server lists real names.
      std::map<std::string, std::pair<std::string, std::string>> listed;
      if (const auto text = stat_listing(folder)) {
        net::ftp::each_stat_entry(*text, now, [&](net::ftp::ListEntry& e) {
          if (e.name == ".") {
            if (!seen.own) seen.own = e;
          } else if (e.name != ".." && e.name.rfind(transfer::kUploadStagingPrefix, 0) != 0) {
            listed[e.name] = {e.owner, e.group};
          }
          return false;
        });
        seen.entries_read = true;
      }
      // The file itself, where the listing leaves it out.
      if (dest.kind == Kind::File) listed.emplace(basename(path), std::make_pair(dest.owner, dest.group));
      seen.all_ftp = !listed.empty();
      for (const auto& [name, names] : listed) {
        seen.all_ftp = seen.all_ftp && names.first == "ftp" && names.second == "ftp";
        if (names != listed.begin()->second) names_told_apart_ = true;
      }
    }
    seen.looked = true;
    seen.own_looked = true;
  }
  FolderLook look;
  // Until this session has seen which owner its files get, the owner of a
  // folder that passes stands for this login above it.
  std::string stand_in;
  if (seen.own && seen.own->mode) {
    const net::ftp::ListEntry& own = *seen.own;
    const uint32_t mode = *own.mode;
    const bool sticky = (mode & 01000) != 0;
    // Its owner may rename what it holds: an account other than this login
    // and root. Until this login's owner is known, the file's owner stands
    // for it; names that carry nothing tell only whether they are the
    // file's.
    bool owner_other = false;
    if (!names_tell(own) || own_owner_.empty()) {
      owner_other = !dest.owner.empty() && own.owner != dest.owner && own.owner != "root" && own.owner != "0" &&
                    !(names_tell(own) && own.owner == user_);
    } else {
      owner_other = !owned_by_login_or_root(own, {});
    }
    look.others_write = own.acl || (!sticky && (mode & 0022) != 0) || (owner_other && (mode & 0200) != 0);
    if (!look.others_write) stand_in = own.owner;
    // Whose it is, for who may put files in it.
    using Owner = transfer::FolderOwner;
    Owner owner = Owner::Unknown;
    if (own.owner == "root" || own.owner == "0") {
      owner = Owner::Root;
    } else if (names_tell(own) && (own.owner == user_ || (!own_owner_.empty() && own.owner == own_owner_))) {
      owner = Owner::Login;
    } else if (names_tell(own) && !own_owner_.empty()) {
      owner = Owner::Other;
    }
    look.own = transfer::FolderEntry{mode, owner, own.acl};
  } else {
    // pyftpdlib's "/", a folder whose name a hiding listing leaves out, a
    // server that will not STAT folders: nothing shows who may write it.
    look.unseen = true;
  }
  look.where = folder;
  // Another account that may write a folder above may swap the folders it
  // holds for its own: the whole way counts.
  look_above(folder, look, stand_in);
  // One owner and group on every entry is what a folder of one account's
  // files shows: only names that carry nothing are taken as masked.
  look.masked = (dest.kind == Kind::File && placeholder_names(dest.owner, dest.group)) ||
                (ftp_names && seen.all_ftp && !names_told_apart_);
  return look;
}

void FtpSession::check_own_file(const std::string& path, const Destination& dest, const FolderLook& look) {
  using Kind = Destination::Kind;
  // Looked at again right before the data.
  const Destination now = dest.kind == Kind::File ? probe_destination(path) : dest;
  std::string why;
  if (now.kind == Kind::Link) {
    why = path + " is a link";
  } else if (now.kind != Kind::File) {
    why = path + " is not a file";
  } else if (!now.mode) {
    why = "the server shows no mode for " + path;
  } else if (look.masked || placeholder_names(now.owner, now.group)) {
    why = "the server's listing does not tell whose file " + path + " is";
  } else if (now.owner != dest.owner || now.group != dest.group || now.mode != dest.mode) {
    why = path + " changed while it was looked at";
  } else if (now.owner != user_ && now.owner != own_owner_) {
    // Only its owner may give a file a mode: its own mode again changes
    // nothing and shows whose it is.
    if (!site_chmod(path, *now.mode)) why = path + " is owned by " + now.owner + ", not by this login";
  }
  if (!why.empty()) throw transfer::shared_folder_refusal(path, {look.where, !look.others_write}, why);
  if (own_owner_.empty()) own_owner_ = now.owner;
}

bool FtpSession::umask_offered() {
  if (!umask_) {
    const net::ftp::Reply r = inner_->command("SITE UMASK");
    // "200 Your current UMASK is 0022": the last octal number of the reply.
    std::optional<uint32_t> value;
    if (r.code / 100 == 2) {
      const size_t end = r.text.find_last_of("01234567");
      if (end != std::string::npos) {
        size_t start = end;
        while (start > 0 && r.text[start - 1] >= '0' && r.text[start - 1] <= '7') --start;
        value = static_cast<uint32_t>(std::stoul(r.text.substr(start, end - start + 1), nullptr, 8)) & 0777;
      }
    }
    umask_ = value ? *value : kNoUmask;
  }
  return *umask_ != kNoUmask;
}

bool FtpSession::umask_applies(const std::string& folder) {
  if (umask_applied_) return *umask_applied_;
  const std::string probe = transfer::upload_staging_path(transfer::remote_child(folder, "umask"));
  try {
    set_umask(kPrivateUmask);
    auto data = inner_->open_data("STOR " + probe);
    data->finish();
  } catch (const net::ftp::ReplyError&) {
    // Answered in step: the login's umask is set back.
    restore_umask();
    throw;
  } catch (...) {
    // The owner-only umask never outlasts the creation on a login out of step.
    drop_connection();
    throw;
  }
  restore_umask();
  const Destination made = probe_destination(probe);
  using Kind = Destination::Kind;
  if (made.kind != Kind::Link && made.kind != Kind::Other) discard_upload(probe, nullptr);
  umask_applied_ = made.kind == Kind::File && made.mode && (*made.mode & 077) == 0 && !made.acl;
  return *umask_applied_;
}

void FtpSession::set_umask(uint32_t mask) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03o", mask & 0777);
  const net::ftp::Reply r = inner_->command("SITE UMASK " + std::string(digits));
  if (r.code / 100 != 2) throw net::ftp::ReplyError(r);
}

void FtpSession::restore_umask() noexcept {
  if (!umask_ || *umask_ == kNoUmask) return;
  try {
    set_umask(*umask_);
  } catch (const std::exception&) {
    // A login that keeps the owner-only umask would make every new file
    // private: the next operation logs in afresh instead.
    drop_connection();
  }
}

void FtpSession::drop_connection() noexcept {
  inner_->mark_out_of_step();
  inner_->close();
}

FtpSession::Written FtpSession::keep_only_copy(const std::string& staging, const std::string& remote_path,
                                               const std::string& cause, uint64_t size,
                                               const std::optional<Destination>& want,
                                               const std::vector<Passage>& passages) {
  const CancelFlagRef before = cancel_;
  set_cancel(nullptr);
  bool renamed = false;
  try {
    // A connection lost under the rename is logged in again here.
    ensure_connected();
    const bool staged = present(staging);
    const bool there = present(remote_path);
    // Gone from its own name and at the destination's: the rename was done.
    renamed = !staged && there;
    if (staged && !there) {
      inner_->rename(staging, remote_path);
      renamed = true;
    }
  } catch (const std::exception&) {
  }
  set_cancel(before);
  if (!renamed) throw transfer::new_content_kept(cause, staging);
  if (want) check_result(remote_path, size, *want, passages);
  return Written::Staged;
}

void FtpSession::store(int fd, uint64_t size, const std::string& remote_path, const TransferCallback& progress,
                       std::unique_ptr<net::ftp::DataConnection>& data) {
  CancelFlagRef cancel = cancel_;
  // The bytes counted are those the server's program has taken: what was
  // written less what the socket still holds unsent or unacknowledged, and
  // less what the server's TCP acknowledged but the program has not read
  // yet (see PeerIntake). They are read from the socket at most every
  // kCountEvery, after a chunk or while a wait blocks (a slow server), up to
  // the server's final reply. A wait also says the count again, so that one
  // the coalescing held back (a burst the server took in two parts within
  // its interval) is shown before the server's next burst.
  uint64_t counted = 0;
  net::ftp::DataConnection* watched = nullptr;
  platform::PeerIntake intake;
  auto last_count = std::chrono::steady_clock::now();
  auto count = [&](bool at_once) {
    if (!watched) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!at_once && now - last_count < kCountEvery) return false;
    last_count = now;
    const uint64_t written = watched->written();
    const uint64_t taken = intake.taken(written, watched->send_state(), now);
    if (taken <= counted) return false;
    counted = taken;
    progress(counted, size);
    return true;
  };
  const net::ftp::Stream::WaitHook while_waiting = [&] {
    if (std::chrono::steady_clock::now() - last_count < kCountEvery) return false;
    if (count(false)) return true;
    if (counted > 0) progress(counted, size);
    return false;
  };
  store_opened_ = false;
  data = inner_->open_data("STOR " + remote_path);
  store_opened_ = true;
  watched = data.get();
  // The server's window before the first byte: its buffer, empty.
  count(true);
  data->set_wait_hook(&while_waiting);
  std::unique_ptr<char[]> buf(new char[kFtpChunkSize]);
  while (true) {
    if (is_set(cancel)) throw Error(kCancelledIo);
    ssize_t n = util::read_all(fd, buf.get(), kFtpChunkSize);
    if (n < 0) throw Error(net::ftp::connection_error_text(errno));
    if (n == 0) break;
    data->write_all(std::string_view(buf.get(), static_cast<size_t>(n)));
    count(false);
  }
  // Finished here whether or not the server accepts the data.
  {
    auto finishing = std::exchange(data, nullptr);
    finishing->finish(&while_waiting);
  }
  if (counted < size) progress(size, size);
}

FtpSession::Destination FtpSession::probe_destination(const std::string& path) {
  Destination d;
  bool answered = false;
  const std::optional<net::ftp::ListEntry> entry = stat_entry(path, answered);
  if (!answered) {
    // No listing of the path: a file there (if any) shows no mode. One that
    // nothing tells there or absent is taken as such a file, never as free.
    try {
      if (exists(path)) d.kind = Destination::Kind::File;
    } catch (const transfer::ExistenceUnknown&) {
      d.kind = Destination::Kind::File;
    }
    return d;
  }
  if (!entry) return d;
  switch (entry->kind) {
    case net::ftp::EntryKind::File:
      return Destination{Destination::Kind::File, entry->mode, entry->owner, entry->group, entry->acl, entry->size};
    case net::ftp::EntryKind::Symlink: d.kind = Destination::Kind::Link; return d;
    case net::ftp::EntryKind::Directory: d.kind = Destination::Kind::Other; return d;
  }
  return d;
}

bool FtpSession::site_chmod(const std::string& path, uint32_t mode) {
  if (chmod_unknown_) return false;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", mode & 07777);
  const net::ftp::Reply r = inner_->command("SITE CHMOD " + std::string(digits) + " " + path);
  if (r.code == 500 || r.code == 502) chmod_unknown_ = true;
  return r.code / 100 == 2;
}

std::optional<uint64_t> FtpSession::remote_size(const std::string& path) {
  check_path("FTP size failed", path);
  ensure_connected();
  try {
    return inner_->size(path);
  } catch (const net::ftp::ReplyError&) {
    return std::nullopt;
  }
}

bool FtpSession::taken(const std::string& path, bool seen_free) {
  try {
    // A name the command made sure was free needs no name list to look at
    // again: its listing shows it once it is taken.
    if (seen_free) return once_more([&] { return exists_once(path, false); });
    return exists(path);
  } catch (const transfer::ExistenceUnknown&) {
    // A hidden name in a folder this command made, for example.
    if (seen_free) return false;
    throw;
  }
}

bool FtpSession::present(const std::string& path) {
  try {
    inner_->size(path);
    return true;
  } catch (const net::ftp::ReplyError&) {
  }
  return exists(path);
}

std::optional<std::vector<net::ftp::Reply>> FtpSession::publish_upload(
    const std::string& staging, const std::string& remote_path, bool may_replace, bool seen_free, uint64_t size,
    bool& only_copy, UploadTime* time, const std::vector<std::string>& looks) {
  if (!may_replace && taken(remote_path, seen_free)) throw DestinationExists(remote_path);
  try {
    return rename_staging(staging, remote_path, size, time, looks);
  } catch (const net::ftp::ReplyError& e) {
    // The server said no. Some refuse to rename onto an existing file: with
    // the replace allowance the old file goes first, but only while the new
    // one is there to take its place.
    if (!e.permanent() || !may_replace || !exists(remote_path) || !present(staging)) throw;
  } catch (const StagingShort&) {
    // Answered: the staging file is short, and was not renamed.
    throw;
  } catch (const StagingChanged&) {
    // Answered: the staging file is gone, and nothing was renamed.
    throw;
  } catch (const Error& e) {
    // No answer: the rename may or may not have happened.
    if (is_set(cancel_)) throw;
    settle_publish(staging, remote_path, may_replace, seen_free, size, e);
    return std::nullopt;
  }
  // From here on the staging file holds the only copy.
  only_copy = true;
  inner_->dele(remote_path);
  inner_->rename(staging, remote_path);
  return std::nullopt;
}

std::optional<std::vector<net::ftp::Reply>> FtpSession::rename_staging(const std::string& staging,
                                                                       const std::string& remote_path, uint64_t size,
                                                                       UploadTime* time,
                                                                       const std::vector<std::string>& looks) {
  net::ftp::check_argument(staging);
  net::ftp::check_argument(remote_path);
  const auto stamp = time ? time_stamp(time->seconds) : std::nullopt;
  const auto line = stamp ? time_line(*stamp, staging) : std::nullopt;
  const auto check = [&](const std::optional<uint64_t>& held) {
    if (held && *held != size) throw StagingShort(staging, remote_path, *held, size, !present(remote_path));
  };
  // A server that knows no SIZE is asked the other ways first.
  const bool sizing = !size_unknown_;
  if (!sizing) check(held_size(staging));
  // In one flight: the time, the size the server holds, and RNFR.
  std::vector<std::string> first;
  if (line) first.push_back(*line);
  if (sizing) first.push_back("SIZE " + staging);
  first.push_back("RNFR " + staging);
  std::vector<net::ftp::Reply> replies = inner_->commands(first);
  // The renamed file keeps the time its staging file was given.
  if (line) time->kept = time_taken(replies.front());
  if (sizing) {
    const net::ftp::Reply& sized = replies[line ? 1 : 0];
    check(held_size(staging, &sized));
    // Asked another way: RNFR is sent again once that is answered.
    if (sized.code != 213) replies.back() = inner_->command("RNFR " + staging);
  }
  if (replies.back().code != 350) {
    // A staging file gone since it was last looked at (another account may
    // write the folder): nothing was renamed, and that is what is said.
    if (replies.back().code / 100 == 5 && !present(staging)) {
      throw StagingChanged(staging, remote_path, "gone", true, !present(remote_path));
    }
    throw net::ftp::ReplyError(replies.back());
  }
  if (looks.empty()) {
    inner_->expect("RNTO " + remote_path, {250});
    return std::nullopt;
  }
  // The destination is looked at in the same flight (see check_result).
  std::vector<std::string> lines{"RNTO " + remote_path};
  lines.insert(lines.end(), looks.begin(), looks.end());
  std::vector<net::ftp::Reply> renamed = inner_->commands(lines);
  if (renamed.front().code != 250) throw net::ftp::ReplyError(renamed.front());
  renamed.erase(renamed.begin());
  return renamed;
}

std::optional<uint64_t> FtpSession::held_size(const std::string& path, const net::ftp::Reply* sized) {
  const auto unknown = [](const net::ftp::Reply& r) { return r.code == 500 || r.code == 502; };
  if (!size_unknown_) {
    const net::ftp::Reply r = sized ? *sized : inner_->command("SIZE " + path);
    if (r.code == 213) {
      std::string_view t = r.text;
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      uint64_t v = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc() && end != t.data()) return v;
    }
    if (unknown(r)) size_unknown_ = true;
  }
  if (!mlst_unknown_) {
    const net::ftp::Reply r = inner_->command("MLST " + path);
    if (r.code == 250) {
      // The fact line begins with one blank; its size fact, where it has one.
      for (size_t start = 0; start < r.text.size();) {
        size_t nl = r.text.find('\n', start);
        if (nl == std::string::npos) nl = r.text.size();
        std::string_view fact(r.text.data() + start, nl - start);
        start = nl + 1;
        if (fact.empty() || fact.front() != ' ') continue;
        const auto e = net::ftp::parse_mlsx_line(fact.substr(1));
        const size_t at = fact.find("size=");
        if (e && e->kind == net::ftp::EntryKind::File && at != std::string_view::npos) return e->size;
      }
    } else if (unknown(r)) {
      mlst_unknown_ = true;
    }
  }
  bool answered = false;
  if (const auto e = stat_entry(path, answered); e && e->kind == net::ftp::EntryKind::File && e->name != ".") {
    return e->size;
  }
  const std::string name = basename(path);
  for (const auto& row : list_dir(parent_ftp_path(path))) {
    if (row.name == name && !row.is_directory) return row.size;
  }
  return std::nullopt;
}

std::vector<std::string> FtpSession::result_looks(const std::string& path, const std::vector<Passage>& passages) {
  std::vector<std::string> lines{"STAT " + path};
  for (const auto& p : passages) lines.push_back("STAT " + p.holder);
  return lines;
}

void FtpSession::check_result(const std::string& path, uint64_t size, const Destination& want,
                              const std::vector<Passage>& passages,
                              const std::optional<std::vector<net::ftp::Reply>>& looked, bool in_place) {
  // This login's file written in place, shown holding less than was sent.
  std::optional<uint64_t> kept_short;
  // A look that fails fails the upload the same way.
  try {
    using Kind = Destination::Kind;
    // STAT of the path and of the folders holding the passages, in one flight.
    const std::vector<net::ftp::Reply> replies =
        looked && looked->size() == passages.size() + 1 ? *looked : inner_->commands(result_looks(path, passages));
    // A folder on the way that is no longer the one first seen there: the
    // path now leads wherever the account that put it there wants.
    for (size_t i = 0; i < passages.size(); ++i) {
      const Passage& p = passages[i];
      const net::ftp::Reply& r = replies[i + 1];
      // A holder the server will not list tells nothing more.
      if (r.code / 100 != 2) continue;
      std::optional<net::ftp::ListEntry> now;
      net::ftp::each_stat_entry(r.text, static_cast<int64_t>(std::time(nullptr)), [&](net::ftp::ListEntry& e) {
        if (e.name == p.name) now = std::move(e);
        return now.has_value();
      });
      std::string changed;
      if (!now) {
        changed = "gone";
      } else if (now->kind != net::ftp::EntryKind::Directory) {
        changed = now->kind == net::ftp::EntryKind::Symlink ? "a link" : "not a folder";
      } else if (now->owner != p.entry.owner) {
        changed = "owned by " + now->owner + ", not " + p.entry.owner;
      }
      if (!changed.empty()) {
        throw Error(path + " was not reached through the folders first seen on its way when looked at after the upload (" +
                    transfer::remote_child(p.holder, p.name) + ": " + changed +
                    "): another account may have put its own folder in its place");
      }
    }
    bool answered = false;
    const std::optional<net::ftp::ListEntry> entry = stat_entry_in(replies.front(), path, answered);
    std::string why;
    // The size where STAT does not show it: SIZE (which follows a link),
    // else the other ways the server may tell it (see held_size). Where it
    // tells none, nothing more is checked.
    const auto sized = [&] {
      std::optional<uint64_t> now;
      if (want.kind == Kind::Link) {
        try {
          now = inner_->size(path);
        } catch (const net::ftp::ReplyError&) {
        }
      } else {
        now = held_size(path);
      }
      if (now && *now != size) why = std::to_string(*now) + " bytes";
      if (now && *now < size && want.kind != Kind::Link) kept_short = now;
    };
    if (!entry) {
      // STAT does not show the path itself (a hidden name, a server that
      // lists nothing for it).
      sized();
    } else if (entry->name == ".") {
      why = "a folder";
    } else if (want.kind == Kind::Link) {
      if (entry->kind != net::ftp::EntryKind::Symlink) {
        why = "no longer a link";
      } else {
        sized();
      }
    } else if (entry->kind == net::ftp::EntryKind::Symlink) {
      why = "a link";
    } else if (entry->kind != net::ftp::EntryKind::File) {
      why = "not a file";
    } else if (!want.owner.empty() && !placeholder_names(want.owner, want.group) &&
               !placeholder_names(entry->owner, entry->group) &&
               (entry->owner != want.owner || entry->group != want.group)) {
      why = "owned by " + entry->owner + ":" + entry->group;
    } else if (entry->size != size) {
      why = std::to_string(entry->size) + " bytes";
      if (entry->size < size) kept_short = entry->size;
    }
    if (kept_short && in_place) {
      // The file itself, short: what the server kept.
    } else if (!why.empty()) {
      throw Error(path + " was not this login's file of " + std::to_string(size) +
                  " bytes when looked at after the upload (" + why + "): another account may have put it there");
    }
  } catch (const Error& e) {
    throw ResultChanged(wrap_error("FTP upload failed", e.text()));
  }
  if (kept_short && in_place) {
    throw transfer::partly_overwritten(
        wrap_error("FTP upload failed", transfer::short_write_text(*kept_short, size) + " of " + path), path);
  }
}

void FtpSession::settle_publish(const std::string& staging, const std::string& remote_path, bool may_replace,
                                bool seen_free, uint64_t size, const Error& lost) {
  bool staged = false;
  try {
    ensure_connected();
    staged = present(staging);
    if (!staged && remote_size(remote_path) == size) return;
  } catch (const Error& e) {
    if (is_set(cancel_)) throw;
    throw UploadOutcomeUnknown(lost.text() + "; the state of " + remote_path + " is unknown (" + e.text() + ")");
  }
  if (!staged) throw UploadOutcomeUnknown(lost.text() + "; the state of " + remote_path + " is unknown");
  // The rename never happened: once more, on the new connection.
  if (!may_replace && taken(remote_path, seen_free)) throw DestinationExists(remote_path);
  inner_->rename(staging, remote_path);
}

bool FtpSession::discard_upload(const std::string& staging, std::unique_ptr<net::ftp::DataConnection> data) noexcept {
  const CancelFlagRef before = cancel_;
  // DELE on a connection made ready by `connect`; gone also where the server
  // answers that there is nothing it would remove.
  const auto removal = [&](const auto& connect) noexcept {
    try {
      connect();
      inner_->dele(staging);
    } catch (const net::ftp::ReplyError&) {
    } catch (const std::exception&) {
      return false;
    }
    return true;
  };
  bool removed = false;
  {
    util::DeadlineFlag deadline(transfer::kDiscardWithin);
    set_cancel(deadline.get());
    try {
      // Ending the data connection politely keeps the control connection in
      // step, so no new login is needed for the removal.
      if (data) data->finish();
    } catch (const std::exception&) {
    }
    data.reset();
    removed = removal([&] { ensure_connected(); });
  }
  // A connection the server closed (not one left silent) is logged in again
  // with the usual time-outs: a login slower than the moment above (a busy
  // machine) must not leave the staging file behind. A cancel is not kept
  // waiting for that.
  if (!removed && inner_->lost() && !is_set(before)) {
    set_cancel(nullptr);
    removed = removal([&] { reconnect(); });
  }
  set_cancel(before);
  // Left for the next operation on this session to remove.
  if (!removed) stale_uploads_.push_back(staging);
  return removed;
}

void FtpSession::download_with_progress_cancel(const std::string& remote_path, const std::string& local_path,
                                               const TransferCallback& progress, CancelFlagRef cancel,
                                               bool allow_replace, std::shared_ptr<const HeldFolder> folder) {
  StagedFile file = once_more([&] {
    return download_to_staging(remote_path, local_path, progress, cancel, allow_replace, std::nullopt, folder);
  });
  if (is_set(cancel)) throw Error("Transfer cancelled");
  file.staged.publish(file.expected);
}

FtpSession::StagedFile FtpSession::download_to_staging(const std::string& remote_path, const std::string& local_path,
                                                       const TransferCallback& progress, CancelFlagRef cancel,
                                                       bool allow_replace, std::optional<uint64_t> listed_size,
                                                       std::shared_ptr<const HeldFolder> folder) {
  check_path("FTP download failed", remote_path);
  CancelScope scope(*this, cancel);
  ensure_connected();
  std::optional<uint64_t> expected = listed_size;
  try {
    if (!expected) expected = inner_->size(remote_path);
  } catch (const net::ftp::Interrupted& e) {
    throw net::ftp::Interrupted(wrap_error("FTP download failed", e.text()));
  } catch (const Error&) {
  }
  progress(0, expected.value_or(0));
  StagedDownload staged =
      StagedDownload::create_in(folder, local_path, allow_replace, inspect_in(folder.get(), local_path));
  {
    util::UniqueFd out = staged.writer();
    try {
      std::unique_ptr<char[]> buf(new char[kFtpChunkSize]);
      uint64_t received = 0;
      uint64_t flushed = 0;
      // Bytes read into buf, and those of them already in the file.
      size_t got = 0;
      size_t put = 0;
      // The bytes counted are those that reached the file: what was read is
      // written and counted after each chunk and, at most every kCountEvery,
      // when a read has to wait (a server that sends in bursts shows each
      // burst whole). Such a wait also says the count again, so that one the
      // coalescing held back is shown before the server's next burst.
      auto put_out = [&] {
        if (got > put) {
          const size_t n = got - put;
          // More than SIZE announced: stop at once, as the size check would.
          if (expected && received + n > *expected) throw Overrun(received + n, *expected);
          // A local failure (a full disk, a read-only folder) is the file's,
          // never the connection's.
          if (!util::write_all(out.get(), buf.get() + put, n)) throw LocalWriteFailed(last_os_error_text());
          received += n;
          put = got;
          if (received - flushed >= kWritebackStep) {
            platform::start_writeback(out.get(), flushed, received - flushed);
            flushed = received;
          }
        }
        if (received > 0) progress(received, expected.value_or(0));
      };
      auto last_put = std::chrono::steady_clock::now();
      const net::ftp::Stream::WaitHook while_waiting = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_put < kCountEvery) return false;
        last_put = now;
        put_out();
        return false;
      };
      auto data = inner_->open_data("RETR " + remote_path);
      data->set_wait_hook(&while_waiting);
      while (true) {
        if (is_set(cancel)) throw Error(kCancelledIo);
        got = 0;
        put = 0;
        bool end = false;
        while (got < kMinChunk) {
          size_t n = data->read_some(buf.get() + got, kFtpChunkSize - got);
          if (n == 0) {
            end = true;
            break;
          }
          got += n;
        }
        if (got > put) put_out();
        if (end) break;
      }
      data->set_wait_hook(nullptr);
      data->finish();
    } catch (const Overrun&) {
      throw;
    } catch (const LocalWriteFailed&) {
      throw;
    } catch (const Error& e) {
      throw Error(wrap_error("FTP download failed", e.text()));
    }
  }
  return StagedFile{std::move(staged), expected};
}

}  // namespace quarn::services
