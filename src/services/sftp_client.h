#pragma once
// One SSH-2 connection to an SFTP server on behalf of one hosting: TCP, SSH
// handshake, host-key trust (pinned keys in the application data folder, the
// user's known_hosts read only), login, and the file operations on it, over
// our own SFTP client on a libssh connection. Every call blocks on the calling
// thread, but never longer than the network time-outs allow: a server that
// moves no byte for the I/O time-out fails the operation ("SFTP server did not
// answer within {N} seconds: {step}") and the next operation reconnects.
// Failures throw quarn::Error with the user-facing text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/file_item.h"
#include "services/held_folder.h"

namespace quarn::net::ssh {
class Connection;
}
namespace quarn::net::sftp {
class Client;
struct NameEntry;
struct Attrs;
}


namespace quarn::services {

// Called with (bytes done, total bytes) on the transferring thread.
using TransferProgressFn = std::function<void(uint64_t, uint64_t)>;

// "SHA256:" and the unpadded base64 of the SHA-256 of the key blob (50 chars).
std::string host_key_fingerprint(std::string_view key_blob);
// "[{host lower-cased in ASCII}]:{port}".
std::string host_identity(std::string_view host, uint16_t port);
// The unknown-host marker prefix; the full text is "QUARN_SSH_UNKNOWN {fingerprint}".
inline constexpr const char* kUnknownHostMarker = "QUARN_SSH_UNKNOWN";

// Checks the presented host key: pinned keys, then known_hosts, then an
// approved fingerprint (which pins the key), else the unknown-host marker.
void verify_host(net::ssh::Connection& connection, const std::string& host, uint16_t port,
                 const std::optional<std::string>& approved_fingerprint);
// Password login, or key-file login with the password as the passphrase.
void authenticate(net::ssh::Connection& connection, const std::string& username, const std::string& password,
                  const std::optional<std::string>& key_path);

class SftpBatch;

// How a replacing upload's staging file stands beside the old file.
namespace sftp_staging {
// The permissions a replacing upload's staging file is created with: the
// owner's alone, so that no other account can open it before it holds the
// old file's mode (a descriptor opened then would read everything written
// later). A new file is created as the server makes new files.
inline constexpr uint32_t kPrivate = 0600;
inline constexpr uint32_t kNewFile = 0644;
// Whether the staging file lets accounts read what the old file kept from
// them: open to its group or to others while the old file is not readable
// by everyone (or shows no mode).
bool exposes(const net::sftp::Attrs& staging, const net::sftp::Attrs& old);
// Whether the staging file already has the old file's owner and group (or
// the old file shows none).
bool same_owner(const net::sftp::Attrs& staging, const net::sftp::Attrs& old);
// Whether accounts other than `login` (the owner of the files this login
// creates) may replace names in a folder with these attributes: group or
// other write without the sticky bit, an owner other than the login (root
// aside, who owns shared folders like /tmp), a folder the login may write
// although its bits grant no one but its owner (an access-control list), or
// attributes that do not tell.
bool others_may_write(const net::sftp::Attrs& folder, std::optional<uint32_t> login);
// Whether an account may rename what a folder with these attributes holds
// (and so swap a folder or file on the way to a destination for its own)
// that is neither `login` (the owner of this login's files, where known)
// nor `below` (the owner of what the folder holds on that way), nor root:
// group or other write without the sticky bit, another owner (who may give
// itself the right), or attributes that do not tell.
bool others_may_rename_in(const net::sftp::Attrs& folder, std::optional<uint32_t> login,
                          std::optional<uint32_t> below);
// Why what a name held when looked at (`found`; none: nothing) is not the
// file this login wrote: `written`, as the server showed it through the
// upload's own handle (none where it would not say: then only its kind and
// size count), with `size` bytes. Empty when it is that file.
std::string unlike_written(const std::optional<net::sftp::Attrs>& found,
                           const std::optional<net::sftp::Attrs>& written, uint64_t size);
// The failure of an upload whose staging file was not what it wrote when
// looked at after its data: it is not renamed onto `path`, and the name,
// no longer this login's file, is left alone (said unless `why` is "gone").
std::string changed_text(const std::string& staging, const std::string& path, const std::string& why);
// The failure of an upload whose staging file the server holds with `held`
// bytes of the `sent` (transfer::short_write_text): it is removed, never
// renamed onto `path` (`fresh`: a new file, which was not made).
std::string short_text(const std::string& staging, const std::string& path, uint64_t held, uint64_t sent, bool fresh);
// The failure of an upload after whose rename (or whose write into the
// file itself, `in_place`) `path` was not the file it wrote.
std::string replaced_text(const std::string& path, const std::string& why, bool in_place);
}  // namespace sftp_staging

// Fills `attrs` with the modification time `seconds` (the access time: now);
// false for a time SFTP cannot carry.
bool modification_time(int64_t seconds, net::sftp::Attrs& attrs);

class SftpSession {
 public:
  static std::unique_ptr<SftpSession> connect(const std::string& host, uint16_t port, const std::string& username,
                                              const std::string& password, const std::optional<std::string>& key_path,
                                              const std::optional<std::string>& approved_fingerprint);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  const std::string& username() const { return username_; }
  // The fingerprint of the host key the current connection was verified with.
  const std::string& host_key() const { return host_key_; }

  // Reopens the connection when the session is no longer logged in (a dropped
  // connection, a time-out) or an SFTP channel cannot be opened on it. A
  // server that stays silent through the whole check fails it with the
  // time-out instead; the next operation reconnects.
  void ensure_connected();
  // A new connection with the stored parameters; on failure the old one stays.
  void reconnect();
  // Sends the SSH disconnect message ("bye").
  void disconnect();
  // The flag that the waits of every later operation look at (null: none):
  // a transfer sets it for its whole run, so that its listings, existence
  // checks and folder creation end with "Transfer cancelled" too.
  void set_cancel(const std::atomic<bool>* cancel);
  // Whether a new file made from a private local file takes the mode new
  // files get in a folder others may write, so that the folder's members
  // may read it (see transfer::private_new_file), instead of being created
  // private there. The transfer commands set it for their run, as the
  // transfer's options ask; off otherwise.
  void set_share_private(bool share) { share_private_ = share; }

  // Keeps one SFTP channel for every operation of the session while the
  // guard lives: the liveness check and the channel's opening happen once,
  // for the first operation, instead of for each one. An operation that
  // fails with requests unanswered, or a connection that is given up, lets
  // the next operation start afresh as without a guard.
  class Hold {
   public:
    explicit Hold(SftpSession& session);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    SftpSession& session_;
  };

  std::vector<models::FileItem> list_dir(const std::string& path);
  // The folder's entries with their attributes as the server sent them,
  // without "." and ".."; the names are not checked.
  std::vector<net::sftp::NameEntry> list_entries(const std::string& path);
  // The entries of `root` and of the folders below it (links not followed),
  // by folder path (as services/transfer/names.h builds children), read
  // many folders at once. Folders the server refuses are left out, and so
  // are those past about `max_entries` entries in all.
  std::map<std::string, std::vector<net::sftp::NameEntry>> list_tree(const std::string& root, size_t max_entries);
  // list_dir's items of such entries: a name that is not valid UTF-8 or
  // could leave its folder fails the whole listing.
  static std::vector<models::FileItem> items_of(std::vector<net::sftp::NameEntry> entries);
  bool exists(const std::string& path);
  // The item list_dir() would show for `path` (LSTAT); none when nothing is
  // there.
  std::optional<models::FileItem> entry(const std::string& path);
  std::optional<uint64_t> file_mtime(const std::string& path);
  // Gives the file at `path` the modification time `seconds` (SETSTAT; its
  // access time becomes now). False when the server refuses it; fails only
  // as every operation does when the connection cannot be used.
  bool set_mtime(const std::string& path, int64_t seconds);
  void mkdir(const std::string& path);
  // Answers whether the last component was made now (false: it was there).
  bool mkdir_p(const std::string& path);
  // The last step of mkdir_p alone for many folders whose parents are known
  // to be real folders (or come earlier in the list), their requests in
  // flight together: each is created, or a folder already there (links not
  // followed) is accepted; the first in the list that is neither fails the
  // call with "Create remote directory {}: {}". Answers, for each, whether
  // it was made now.
  std::vector<bool> make_dirs_in(const std::vector<std::string>& paths);
  void delete_file(const std::string& path);
  void delete_dir(const std::string& path);
  // Removes the folder `path` and everything in it, on one channel with
  // many requests in flight: folders are read several at once, each
  // folder's entries removed as soon as its listing is complete (every name
  // checked as list_dir checks it), each folder removed once it is empty.
  // Links and other entries that are not folders are removed themselves,
  // never followed; a folder is gone into only when its own LSTAT, just
  // before, shows a folder (one that has become something else is removed
  // as such, one already gone is passed over, as is an entry already gone
  // when it is removed). `about_to_delete` hears each path right before its
  // removal is sent, and each folder also before its listing. The first
  // refusal ends the walk: nothing more is sent, the requests in flight are
  // answered, and the delete fails naming the path ("SFTP delete failed:
  // {path}: {why}", "SFTP rmdir failed: ...", "SFTP readdir failed: ...");
  // what was removed stays removed. Deeper than util::kMaxFolderDepth
  // levels it fails with the depth limit's text. The caller checks `path`
  // itself first (a real folder, not a link).
  void delete_tree(const std::string& path, const std::function<void(const std::string&)>& about_to_delete);
  void rename_no_replace(const std::string& from, const std::string& to);

  // Writes a hidden staging file beside the remote path (see
  // services/transfer/staged_upload.h) and renames it onto the destination
  // once every byte is confirmed: with `may_replace` by posix-rename where
  // the server offers it, without it by a rename that never replaces, after
  // refusing an existing destination ("Destination already exists: {}")
  // before the data and right before the rename. On any failure the staging
  // file is removed (best effort) and the destination keeps what it held.
  //
  // A file that is replaced is staged privately: the staging file is
  // created with the owner's permissions alone (and checked to be so), its
  // owner and group become the old file's before the data where they
  // differ, and its permission bits once every byte is in. Where it cannot
  // be private or take the owner, group or mode, where the destination is a
  // symbolic link, or where no file may be created in the folder, the bytes
  // are written into the existing file instead (through the link), once
  // its handle shows the file looked at before (then it is emptied, and
  // seen empty through the handle, or opened again by name, truncating,
  // and looked at through the new handle; a file that stays unemptied is
  // left unwritten); such an upload that fails says the file was partly
  // overwritten (transfer::partly_overwritten), and so does one that finds
  // more in the file than it wrote.
  //
  // Another account that may write the folder can put its own file or a
  // link under any name there at any moment, and one that may write a
  // folder above it can swap the folder itself for its own. The folders on
  // the way (up to the login's home, or the root) are looked at in the
  // flight of the first look at the destination (sftp_staging::
  // others_may_rename_in). Where such an account may replace names on the
  // way, a link there is refused, and so is writing into a file others may
  // not read that is not this login's own (transfer::shared_folder_refusal).
  // Everything but the rename goes through the handle that created the
  // staging file: a file of 16 MiB or more is spread over a second channel
  // (on OpenSSH), which opens the staging file by its name, only where no
  // other account may replace that name, in its folder
  // (sftp_staging::others_may_write) or above it. The staging name is
  // looked at after the data: one that no longer holds the file written is
  // never renamed, and is left alone. The destination is looked at after
  // the rename (and after a write into it): one that is not the file
  // written fails the upload, saying what is there
  // (sftp_staging::replaced_text).
  //
  // Without posix-rename the old file is removed before the rename only
  // after a refused rename, and only while the staging file is seen to be
  // there; from then on the staging file is the only copy and is never
  // removed: a failure logs in again and finishes the rename, or says where
  // the new content is (transfer::new_content_kept).
  //
  // With `source_folder` the local file is opened relative to it
  // (open_upload_source).
  enum class Written { Staged, InPlace };
  Written upload_with_progress_cancel(const std::string& local_path, const std::string& remote_path,
                                      const TransferProgressFn& progress, const std::atomic<bool>* cancel,
                                      bool may_replace, std::shared_ptr<const HeldFolder> source_folder = {});
  void upload_with_progress(const std::string& local_path, const std::string& remote_path,
                            const TransferProgressFn& progress) {
    upload_with_progress_cancel(local_path, remote_path, progress, nullptr, true);
  }
  // With `folder` (the local path's folder as a folder transfer opened it)
  // the file is staged and published relative to it.
  void download_with_progress_cancel(const std::string& remote_path, const std::string& local_path,
                                     const TransferProgressFn& progress, const std::atomic<bool>* cancel,
                                     bool may_replace, std::shared_ptr<const HeldFolder> folder = {});
  void download_with_progress(const std::string& remote_path, const std::string& local_path,
                              const TransferProgressFn& progress) {
    download_with_progress_cancel(remote_path, local_path, progress, nullptr, true);
  }

 private:
  SftpSession(std::string host, std::string username, std::string password, std::optional<std::string> key_path,
              std::unique_ptr<net::ssh::Connection> connection, uint16_t port);
  struct Operation;
  // The liveness check; a silent server's time-out escapes as ssh::TimedOut.
  void check_connection();
  // The frame of every operation: the liveness check, then an SFTP channel of
  // its own. `step` names the operation in a time-out message.
  Operation begin(const std::string& step);
  // begin() under a Hold: the held channel's client, which stays while the
  // Hold does (and no failure drops it).
  net::sftp::Client& held_client(const std::string& step);
  // An SFTP channel and its client, without the liveness check.
  Operation open_operation();
  // Removes a failed upload's staging file on a channel of its own, waiting
  // no longer than transfer::kDiscardWithin; `cancel` is the transfer's flag,
  // given back to the connection afterwards.
  // One it cannot remove then is removed by the session's next operation.
  void discard_upload(const std::string& staging, const std::atomic<bool>* cancel) noexcept;
  // After a failure once the old destination was removed: gives the
  // staging file (the only copy) the destination's name on a channel of its
  // own (logging in again when the connection went), or throws
  // "{cause}; new content kept in {staging}".
  // The destination is then looked at as after any rename (`wrote`,
  // `written`: the staging file as written).
  Written keep_only_copy(const std::string& staging, const std::string& remote_path, const std::string& cause,
                         const std::optional<net::sftp::Attrs>& wrote, uint64_t written);
  void remove_stale_uploads(net::sftp::Client& client);
  // Removes a failed upload's staging file that could not be removed on its
  // connection (a lost one), on a fresh operation (logging in again where
  // needed, with the usual time-outs); answers whether it is gone.
  bool remove_left_staging(const std::string& staging) noexcept;

  std::string host_;
  std::string username_;
  std::string password_;
  std::optional<std::string> key_path_;
  std::unique_ptr<net::ssh::Connection> connection_;
  uint16_t port_;
  std::string host_key_;
  // The channel kept while a Hold lives (after the connection: it goes first).
  std::unique_ptr<Operation> held_;
  int holds_ = 0;
  // The folder transfer with files in flight on the held channel: every
  // other operation first waits for them (see sftp_batch.h).
  friend class SftpBatch;
  SftpBatch* batch_ = nullptr;
  // Staging files of failed uploads that could not be removed at the time.
  std::vector<std::string> stale_uploads_;
  // The owner of the files this login creates, once a staging file showed it.
  std::optional<uint32_t> login_uid_;
  // The folder the login starts in (the real path of "."), once asked: the
  // folders above a destination are looked at up to it.
  std::optional<std::string> home_;
  const std::atomic<bool>* cancel_ = nullptr;
  bool share_private_ = false;
};

}  // namespace quarn::services
