#pragma once
// One open FTP or explicit-FTPS session: the control connection plus what is
// needed to open it again. Operations run synchronously on the caller's
// thread while the caller holds the FTP state lock; a broken control
// connection is repaired by one silent reconnect with the saved login.
//
// No wait is unbounded: a connect gives up after util::connect_timeout(), and
// an exchange on which the server moves no byte for util::io_timeout() fails
// the operation with net::ftp::Interrupted ("FTP server {host} did not answer
// within {N} seconds: {step}" inside the operation's own message). The
// connection is closed then, and the next operation reconnects.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/file_item.h"
#include "net/ftp/client.h"
#include "net/ftp/list_parser.h"
#include "services/staged_download.h"
#include "services/transfer/listed_folders.h"
#include "services/transfer/private_files.h"
#include "util/error.h"

namespace quarn::services {

// Called with (bytes of this file moved so far, this file's size).
using TransferCallback = std::function<void(uint64_t, uint64_t)>;
using CancelFlagRef = const std::atomic<bool>*;

// The server refused the saved login ("FTP login failed: {}").
class LoginFailed : public Error {
 public:
  using Error::Error;
};

class FtpSession {
 public:
  // Opens, secures (when `secure`), logs in and sets binary mode. Throws Error
  // with "TLS init failed: {}", "FTP connect failed: {}", "FTPS TLS upgrade
  // failed: {}", "FTP login failed: {}" or "Set binary mode failed: {}".
  // Every wait of the new session, its connect's among them, looks at
  // `cancel` (see set_cancel).
  static std::unique_ptr<FtpSession> connect(const std::string& host, uint16_t port, const std::string& user,
                                             const std::string& password, bool secure,
                                             CancelFlagRef cancel = nullptr);
  static std::unique_ptr<net::ftp::Client> create_connection(const std::string& host, uint16_t port,
                                                             const std::string& user, const std::string& password,
                                                             bool secure, CancelFlagRef cancel = nullptr);
  ~FtpSession();

  // Nothing when the control connection answered within the last few
  // seconds and nothing waits unread on it (see Client::quiet_since_reply);
  // otherwise "PWD", and on any failure one reconnect with the saved login replaces the
  // control connection (its error is thrown, the old connection stays). A
  // PWD left unanswered fails with its time-out instead: the connection is
  // closed and the next operation reconnects. Then removes the staging files
  // that failed uploads could not remove at the time.
  void ensure_connected();

  // The flag that every wait looks at while it is set (null: none): a set
  // flag fails the waiting exchange with "Connection error: Transfer
  // cancelled". Transfer commands set it for their whole run.
  void set_cancel(CancelFlagRef cancel);
  CancelFlagRef cancel() const { return cancel_; }
  // Whether a new file made from a private local file takes the mode new
  // files get in a folder others may write, so that the folder's members
  // may read it (see transfer::private_new_file), instead of being private
  // there. The transfer commands set it for their run, as the transfer's
  // options ask; off otherwise.
  void set_share_private(bool share) { share_private_ = share; }
  bool share_private() const { return share_private_; }

  void mkdir(const std::string& path);
  void delete_file(const std::string& path);
  void delete_dir(const std::string& path);
  // Removes the folder `path` and everything in it: each folder read once
  // with its strict listing (list_dir_strict), the DELEs of its files and
  // links sent together in runs (one round trip for each run), then its
  // folders, each gone into only as its listing showed it (a folder, not a
  // link), then RMD of the folder once empty. `about_to_delete` hears each
  // path right before its command is sent, and each folder also before its
  // listing. Where the listings come from MLSD, a folder is gone into (and
  // `path` itself removed) only where LIST shows it as a folder too (see
  // links_among). The first refusal ends the walk once its run is answered, and
  // the delete fails naming the path ("FTP delete failed: {path}: {why}",
  // "FTP rmdir failed: ..."); what was removed stays removed. A lost
  // connection logs in again and walks what is left. Deeper than
  // util::kMaxFolderDepth levels it fails with the depth limit's text. The
  // caller checks `path` itself first (a real folder, not a link).
  void delete_tree(const std::string& path, const std::function<void(const std::string&)>& about_to_delete);
  void rename(const std::string& from, const std::string& to);
  // MDTM, else MLST; nothing when neither answers. Fails only when the
  // server leaves the exchange unanswered (or the transfer is cancelled).
  std::optional<int64_t> file_mtime(const std::string& path);
  // Gives the file at `path` the modification time `seconds` (since 1970,
  // UTC) with MFMT, or with MDTM and a time where the server takes that
  // instead (found out once per session, from answers that say a command is
  // unknown: a refusal for one file decides nothing). False when the server
  // has neither, or refuses it for this file. Like file_mtime,
  // fails only when the server leaves the exchange unanswered (or the
  // transfer is cancelled).
  bool set_mtime(const std::string& path, int64_t seconds);
  // QUIT ("FTP disconnect failed: {}").
  void disconnect();
  // Closes the control connection without QUIT.
  void close();

  // MLSD; a server that does not know MLSD (500, 502) answers with LIST
  // instead, where every line must parse with a definite type. Refuses the
  // whole folder on the first entry it cannot represent exactly.
  std::vector<models::FileItem> list_dir_strict(const std::string& path);
  // MLSD (not asked again once the server answered that it does not know
  // it), else LIST, else NLST with a probe per name.
  std::vector<models::FileItem> list_dir(const std::string& path);
  // Makes every missing component. With `known`, a folder it holds is
  // taken as there, an existing folder is confirmed from its parent's
  // listing held there, and every folder made or confirmed is added to it.
  void mkdir_p(const std::string& path, transfer::ListedFolders* known = nullptr);
  // Whether anything is at `path`. MLST where the server offers it; then
  // the parent folder's listing, which decides only where it shows hidden
  // names (see lists_hidden_names) or the name does not begin with a dot;
  // otherwise the path itself is asked (probe_path). A name that a listing
  // read from LIST lines lacks is looked for in the folder's name list, and
  // where that disagrees with the listing, the path itself is asked (see
  // name_list_says).
  bool exists(const std::string& path);
  // Whether the path itself answers as something there (see ask_path).
  // Never a listing. Throws transfer::ExistenceUnknown where no answer
  // tells.
  bool probe_path(const std::string& path);
  // Whether the last folder listing this session read shows the names that
  // begin with a dot: MLSD answered, or "LIST -a" was seen to add only
  // hidden names to the plain listing (see read_listing). A plain LIST may
  // leave them out, as `ls` does.
  bool lists_hidden_names() const { return listing_complete_; }
  // Whether this session's last listing of `folder` showed them.
  bool listed_hidden_names(const std::string& folder) const;
  // The names the last folder listing read out of LIST lines, those it left
  // out of its rows (".", "..", names refused by the name rules) included;
  // nothing where it did not read LIST lines. A line of a shape that the
  // parser misjudges gives a wrong name there; MLSD and the name list give
  // each name as it is.
  const std::optional<std::vector<std::string>>& parsed_names() const { return parsed_names_; }
  // NLST of `folder`: each line as the server sent it, and the last
  // component of a line that names a path; nothing where the server refused
  // it (some refuse it for an empty folder).
  std::optional<std::set<std::string>> name_list(const std::string& folder);
  // The item list_dir_strict() would show for `path`: from MLST where the
  // server lists with MLSD, else from STAT's listing of it; none when
  // nothing is there. A hidden name that STAT does not show is asked about
  // (ask_path) where the last listing may hide it, or where the caller's
  // listing of its folder lacked it (`unlisted`); ExistenceUnknown where
  // nothing tells.
  std::optional<models::FileItem> entry(const std::string& path, bool unlisted = false);
  // The entries of one folder for conflict checks, by name: from MLSD with
  // the modification times in whole seconds (links without one), else from
  // list_dir with names and kinds only.
  transfer::FolderListing list_for_checks(const std::string& path);

  // How an upload reached its destination.
  enum class Written {
    // Through a staging file renamed onto the destination.
    Staged,
    // Straight into the existing file (STOR onto its name): the server could
    // not give a staging file the old file's mode, the destination is a
    // symbolic link, or no staging file could be made in its folder.
    InPlace,
  };
  // Uploads with STOR into a hidden staging file beside the remote path (see
  // services/transfer/staged_upload.h), renamed onto it with RNFR/RNTO once
  // the server took every byte; the callback sees (0, size) first and then
  // every chunk. A set cancel flag fails with a text containing "Transfer
  // cancelled". Without `may_replace` an existing remote file is refused
  // ("Destination already exists: {}"), before the data and again right
  // before the rename. On any failure the staging file is removed (best
  // effort) and the destination keeps what it held.
  //
  // With `may_replace` the destination is looked at first (STAT), unless
  // the caller saw it free in this command (`seen_free`). A file that is
  // replaced keeps its mode, owner and group: its staging file is created
  // under an owner-only umask (SITE UMASK 077, set back after its data)
  // when the old file is not readable by everyone. Such a staging file,
  // and the first one in a folder whose new files this session has not
  // seen, is made empty and looked at (STAT) before any data: it must have
  // the old file's owner and group and, where it must be private, no
  // permission for others and no access-control list. Every staging file
  // that is to replace a file is looked at (again) once written, right
  // before the rename: one that is then a link, gone, or no longer the
  // plain file with the owner and group this login's files get there (and,
  // where it must be private, still private) is never renamed: the upload
  // fails, saying why, the old file stays, and the staging name is removed
  // only where it still holds this login's file. Its mode is given with
  // SITE CHMOD where it differs (a private one's after the last byte).
  // Where the staging file cannot end so (no mode shown, owners and groups
  // that the folder's listing cannot tell apart, see FolderLook, no
  // private creation offered or not applied, another owner or group, a
  // refused SITE CHMOD), where the destination is a symbolic link, or where
  // no staging file may be made beside it, the bytes are written into the
  // existing file instead (see Written); such an upload that fails once its
  // STOR went out says the file was partly overwritten
  // (transfer::partly_overwritten). What a new file gets in a folder is
  // remembered for the session, so that the next file there decides before
  // its data.
  //
  // The folder of a replaced file or link, and the folders above it up to
  // the login's home or the root, are looked at once per session
  // (look_at_folder): an account that may write a folder above may swap the
  // folder it holds for its own, so the whole way counts. Where other
  // accounts may write it, no staging file is made for a file others may
  // not read (or whose mode is not shown) nor for a link: the bytes go into
  // the file itself (under the owner-only umask, where the server offers
  // it), and only where it is seen just before to be this login's own plain
  // file, unchanged since it was first looked at; otherwise the upload is
  // refused, naming the folder (see check_own_file). A folder whose own
  // entry the server does not show (or a folder above it, below the home)
  // counts as one others may write, for a file shown private.
  //
  // Where other accounts may write the folder or one above it (or an own
  // entry is not shown), the destination is looked at once more once the
  // staging file was renamed, or the bytes written into the existing file
  // (check_result), and so are the folders on the way that such a folder
  // holds: anything but this login's file of the size written, reached
  // through the folders first seen, fails the upload, saying what is
  // there.
  //
  // A new file made from a local file that no one but its owner may read,
  // where another account may write its folder (the sticky bit aside) or
  // replace names on its way (transfer::private_new_file), is private from
  // its first byte (see check_private_new); where the server gives no way
  // to make it so, the upload is refused before any byte is sent
  // (transfer::Refused), and so is a private file's new content that has no
  // own file of this login to go into there.
  //
  // A staging file takes the destination's name only once the size the
  // server holds for it (SIZE, asked in the flight of the rename; else
  // MLST, STAT, or its row in the folder's listing: see held_size) is the
  // number of bytes sent: one kept short fails the upload with
  // transfer::short_write_text, is removed, and leaves the destination as
  // it was. A file written in place is asked the same once written, and one
  // kept short is said to be partly overwritten. A server that tells the
  // size none of these ways is not asked.
  //
  // A failure after the staging file was made removes it before the failure
  // is reported; where the connection was lost, the session logs in again
  // for that (see discard_upload). A staging file it could not remove is
  // named in the failure (transfer::staging_left_text).
  //
  // Only a definite refusal of the rename (a 5xx reply) leads to removing
  // the old file first, and only once the staging file is seen to be there;
  // from then on the staging file is the only copy and is never removed: a
  // failure logs in again and finishes the rename, or says where the new
  // content is (transfer::new_content_kept). When the connection is lost
  // (or the server stops answering) during the rename, the session logs in
  // again to find out: a staging file still there is renamed again; a
  // staging file gone and a destination of the uploaded size is a finished
  // upload; anything else fails with UploadOutcomeUnknown.
  //
  // With `source_folder` the local file is opened relative to it
  // (open_upload_source).
  //
  // With `time` the staging file is given that modification time in the
  // same flight as its rename (no round trip of its own), and `time->kept`
  // says whether the server took it. It stays unset where the time was not
  // asked for that way (written in place, or the server first has to be
  // found out about MDTM): set_mtime is the way then.
  struct UploadTime {
    int64_t seconds = 0;
    std::optional<bool> kept;
  };
  Written upload_with_progress_cancel(const std::string& local_path, const std::string& remote_path,
                                      const TransferCallback& progress, CancelFlagRef cancel, bool may_replace,
                                      bool seen_free = false, std::shared_ptr<const HeldFolder> source_folder = {},
                                      UploadTime* time = nullptr);
  // The size the server gives for a file (SIZE); nothing when it refuses to
  // give one (there is no such file, or the server cannot tell).
  std::optional<uint64_t> remote_size(const std::string& path);
  // Downloads with RETR into a staged file beside the local path, published
  // after a size check; the destination is never half-written.
  void download_with_progress_cancel(const std::string& remote_path, const std::string& local_path,
                                     const TransferCallback& progress, CancelFlagRef cancel, bool allow_replace,
                                     std::shared_ptr<const HeldFolder> folder = {});
  // A download's data in its staging file, not yet published.
  struct StagedFile {
    StagedDownload staged;
    // The size the server announced, checked when publishing.
    std::optional<uint64_t> expected;
  };
  // The steps of download_with_progress_cancel up to (not including) the
  // cancel check and publication; dropping the result removes the staging
  // file. With `listed_size` (the size a listing of this command gave) the
  // server is not asked for the size again. With `folder` (the local path's
  // folder as a folder transfer opened it) the file is staged and published
  // relative to it.
  StagedFile download_to_staging(const std::string& remote_path, const std::string& local_path,
                                 const TransferCallback& progress, CancelFlagRef cancel, bool allow_replace,
                                 std::optional<uint64_t> listed_size = std::nullopt,
                                 std::shared_ptr<const HeldFolder> folder = {});
  void upload_with_progress(const std::string& local_path, const std::string& remote_path,
                            const TransferCallback& progress) {
    upload_with_progress_cancel(local_path, remote_path, progress, nullptr, true);
  }
  void download_with_progress(const std::string& remote_path, const std::string& local_path,
                              const TransferCallback& progress) {
    download_with_progress_cancel(remote_path, local_path, progress, nullptr, true);
  }

  // Takes over the staging files that `other` could not remove (removed
  // by this session's next operation).
  void adopt_stale_uploads(FtpSession& other);

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  bool secure() const { return secure_; }

 private:
  FtpSession() = default;
  // Replaces the control connection by a fresh login with the saved
  // credentials (its failure is thrown, the old connection stays).
  void reconnect();
  // Runs `op`, which starts with ensure_connected; when the control
  // connection turns out to have been lost under it (see Client::lost), logs
  // in afresh and runs it once more. Only the outermost operation retries. A
  // server that cannot be reached again leaves the operation's own failure;
  // one that refuses the login, that refusal.
  template <class F>
  auto once_more(F&& op) -> decltype(op());
  // The same for a command the server may have carried out before the loss
  // went unanswered, which must not be repeated blindly: `settled` first
  // looks at what is there now and answers true when the command took
  // effect (nothing more is sent) or false when it did not (it is sent
  // again); where it cannot tell, it throws.
  template <class F, class Settled>
  void once_more_checked(F&& op, Settled&& settled);
  std::vector<models::FileItem> list_dir_strict_once(const std::string& path);
  void delete_tree_once(const std::string& path, size_t depth,
                        const std::function<void(const std::string&)>& about_to_delete);
  // Of `names`, folders in the strict listing of `folder` just read: those
  // that are links. An MLSD listing may show a link to a folder as the
  // folder it leads to (pyftpdlib's does), so where the listing came from
  // MLSD the folder's LIST, whose lines show a link as one, must show each
  // as a folder or a link; anything else refuses ("Cannot safely verify
  // directory type: {path}"). Without MLSD the listing was that LIST.
  std::set<std::string> links_among(const std::string& folder, const std::vector<std::string>& names);
  std::vector<models::FileItem> list_dir_once(const std::string& path);
  std::optional<int64_t> file_mtime_once(const std::string& path);
  // With `confirm`, a name that a listing read from LIST lines lacks is
  // looked for in the folder's name list too (see name_list_says).
  bool exists_once(const std::string& path, bool confirm = true);
  std::optional<std::set<std::string>> name_list_once(const std::string& folder);
  std::optional<models::FileItem> entry_once(const std::string& path, bool unlisted);
  transfer::FolderListing list_for_checks_once(const std::string& path);
  void mkdir_p_once(const std::string& path, transfer::ListedFolders* known);
  // The strict listing of a server without MLSD: LIST, each line parsed
  // with a definite type (folder, file or link), or the whole folder refused.
  std::vector<models::FileItem> list_dir_strict_by_list(const std::string& path, const std::string& step);
  std::optional<models::FileItem> probe_name(const std::string& folder, std::string_view line);
  // LIST of `path` line by line, with hidden names where the server honours
  // "LIST -a" (see list_all_); whether these lines show them.
  bool read_listing(const std::string& path, const std::function<void(std::string_view)>& sink);
  bool probe_path_once(const std::string& path);
  // What the server says of a path itself.
  enum class PathKind { Absent, File, Folder, Link, Unknown };
  struct PathAnswer {
    PathKind kind = PathKind::Absent;
    // A folder only as far as answers that follow links show it (CWD went
    // in, STAT listed content, MLST said "dir"): it may be a link to one.
    bool followed = false;
    // The path's own line where STAT listed it.
    std::optional<net::ftp::ListEntry> listed;
    std::optional<uint64_t> size;
    std::optional<int64_t> mtime;
  };
  // MLST where offered (its refusal: nothing there); else SIZE, then MDTM
  // (a size or a time: a file; a refusal is no answer, as it also means
  // "not a plain file" or "not allowed"), then CWD into it (and back) and
  // STAT of it (a link or a file listed by its own name; else a folder
  // that CWD entered). Absent only where the refusals say that nothing is
  // there; Unknown where nothing tells.
  PathAnswer ask_path(const std::string& path);
  bool change_into(const std::string& path);
  // Whether the lines of the listing of `path`'s folder, read or not, show
  // `path` as a folder and nothing there as a link of its name: for a name
  // whose line the parser left unread.
  bool listing_lines_show_folder(const std::string& path);
  // CWD into `path` and back to the working folder; CWD's reply.
  net::ftp::Reply enter(const std::string& path);
  // What an upload's destination holds, as far as STAT shows it.
  struct Destination {
    enum class Kind { Absent, File, Link, Other } kind = Kind::Absent;
    // A file's permission bits, when the server shows them.
    std::optional<uint32_t> mode;
    // Its owner and group as listed.
    std::string owner;
    std::string group;
    // Listed with an access-control list ('+').
    bool acl = false;
    // A file's size as listed.
    std::optional<uint64_t> size;
  };
  Destination probe_destination(const std::string& path);
  // Whether listed owner and group names tell nothing of whose a file is:
  // none shown, the words a server shows where it has no owners to tell
  // ("owner group"), or "0 0" for a login other than root (a server that
  // shows that number for every owner). Groups cannot be compared then.
  bool placeholder_names(const std::string& owner, const std::string& group) const;
  // Looks at the user's file once the upload is done (after the rename, or
  // after an in-place write) in a folder another account may write: it
  // must be a plain file (a link where `want`
  // is one) of `size` bytes, with `want`'s owner and group where these are
  // known and told. Otherwise another account replaced the name meanwhile:
  // an Error that says what is there ("FTP upload failed: ...", as any
  // failure of the look is). `stat` is the server's answer to STAT
  // of the path where it was asked already (in the flight of the rename);
  // where STAT does not show the path, its size is asked (SIZE), and where
  // nothing answers, nothing more is checked. Each of `passages` (folders
  // on the way, held in folders that others may write) must still be
  // listed there as the folder first seen; `looked`: the replies to STAT
  // of the path and of each passage's holder where they came in the flight
  // of the rename.
  // A folder on the way to a destination, held in a folder that other
  // accounts may write (or whose own entry is unseen): such an account may
  // rename it away and put its own folder there between any two commands.
  struct Passage {
    std::string holder;
    std::string name;
    // Its line in the holder's listing, as first seen.
    net::ftp::ListEntry entry;
  };
  // With `in_place` (the bytes went into the file itself), this login's
  // plain file shown holding less than was sent fails as partly
  // overwritten, with what the server kept (transfer::short_write_text).
  void check_result(const std::string& path, uint64_t size, const Destination& want,
                    const std::vector<Passage>& passages = {},
                    const std::optional<std::vector<net::ftp::Reply>>& looked = std::nullopt,
                    bool in_place = false);
  // The STAT lines that check_result sends for `path` and `passages`.
  static std::vector<std::string> result_looks(const std::string& path, const std::vector<Passage>& passages);
  // What an empty staging file made before the data showed.
  enum class StagingFit {
    // Its owner and group are the old file's, it is private where it must
    // be, and its mode is the old file's or will be (`mode`: what it has).
    Fits,
    // It cannot stand in for the old file: it was removed again.
    Unfit,
    // The server would not make it (a permanent refusal of its STOR).
    Refused,
  };
  // Makes the staging file empty (under the owner-only umask, left set for
  // the data, when `private_staging`), reads back its mode, owner and group
  // and decides before any data whether it can take the old file's place;
  // a non-private one is given the old file's mode at once (`made`: what
  // it showed, with the mode it has now). Notes what a new file gets in
  // `folder`.
  StagingFit prepare_staging(const std::string& staging, const Destination& dest, const std::string& folder,
                             bool private_staging, Destination& made);
  // The entry STAT lists for `path` (a folder's own "." line when it lists
  // a folder's content); `answered` tells whether the server gave a listing.
  std::optional<net::ftp::ListEntry> stat_entry(const std::string& path, bool& answered);
  // The same, read from a reply to STAT of `path` already in hand.
  std::optional<net::ftp::ListEntry> stat_entry_in(const net::ftp::Reply& r, const std::string& path,
                                                   bool& answered);
  // SITE CHMOD with the permission bits in octal; false when the server
  // refuses it (a server that does not know the command is not asked again).
  bool site_chmod(const std::string& path, uint32_t mode);
  // STOR of the whole local file onto `remote_path`.
  void store(int fd, uint64_t size, const std::string& remote_path, const TransferCallback& progress,
             std::unique_ptr<net::ftp::DataConnection>& data);
  // `only_copy` is set once the old file is being removed (a server that
  // will not rename onto it): from then on the staging file is the only copy.
  // With `looks`, answers the server's replies to these commands (the
  // STATs of check_result) where they came in the flight of the rename.
  std::optional<std::vector<net::ftp::Reply>> publish_upload(const std::string& staging,
                                                             const std::string& remote_path, bool may_replace,
                                                             bool seen_free, uint64_t size, bool& only_copy,
                                                             UploadTime* time, const std::vector<std::string>& looks);
  // RNFR and RNTO, the time command for the staging file and SIZE of it
  // sent with RNFR (see upload_with_progress_cancel; a server that knows no
  // SIZE is asked the other ways of held_size before RNFR), and `looks`
  // sent with RNTO: their replies are answered. A staging file the server
  // holds with another size than `size` is not renamed (StagingShort).
  std::optional<std::vector<net::ftp::Reply>> rename_staging(const std::string& staging,
                                                             const std::string& remote_path, uint64_t size,
                                                             UploadTime* time, const std::vector<std::string>& looks);
  // MFMT's and MDTM's form of a time (UTC), nothing for one before 1970.
  static std::optional<std::string> time_stamp(int64_t seconds);
  // The command giving `path` its time the way this server takes it, or
  // nothing where it takes none.
  std::optional<std::string> time_line(const std::string& stamp, const std::string& path) const;
  // What the reply to time_line's command says: taken, refused for this
  // file, or (nothing) that the server knows no MFMT and MDTM is next.
  std::optional<bool> time_taken(const net::ftp::Reply& r);
  // After a failure once the old destination was removed: logs in again
  // when needed and gives the staging file the destination's name, or
  // throws "{cause}; new content kept in {staging}". With `want`, the file
  // under the destination's name is then looked at as check_result does.
  Written keep_only_copy(const std::string& staging, const std::string& remote_path, const std::string& cause,
                         uint64_t size, const std::optional<Destination>& want, const std::vector<Passage>& passages);
  // Whether a staging file in `folder` can end with the old file's mode,
  // owner and group, as far as is known before the data: its mode can be
  // shown, owners and groups are not `masked` (see FolderLook), a private
  // staging file can be made where one is needed, and what new files got
  // there before does not rule it out.
  bool staging_can_replace(const std::string& path, const Destination& dest, const std::string& folder,
                           bool private_staging, bool masked);
  // Whether the written staging file now has the old file's owner, group
  // and mode (STAT, then SITE CHMOD where only the mode differs); notes
  // what a new file gets in `folder`. A staging file that is no longer a
  // plain file (a link put in its place) fails with StagingChanged.
  bool staging_took_place(const std::string& staging, const std::string& path, const Destination& dest,
                          const std::string& folder, bool private_staging);
  // The staging file made and looked at before its data, looked at again
  // after it: still a plain file with the owner and group it was made with
  // and, where it must be private, no permission for others and no
  // access-control list; else StagingChanged. Then true where it has the
  // old file's mode or is given it (false: SITE CHMOD refused).
  bool staging_still_fits(const std::string& staging, const std::string& path, const Destination& dest,
                          const Destination& made, bool private_staging);
  // What an upload needs to know of the folder it replaces a file in, from
  // the folder's own listed entry (its line in the parent's listing, else
  // the "." line of STAT of the folder), the entries it lists, and the
  // entries of the folders above it, up to the login's home or the root
  // (see look_above).
  struct FolderLook {
    // Another account may write the folder, or a folder above it: group or
    // other write permission without the sticky bit, an access-control
    // list, or an owner other than the file's who may write it (for a
    // folder above: any owner but this login and the owner of the folder
    // below it on the way; root aside). A staging file there can be
    // replaced by that account between any two commands (a folder above:
    // the folder it holds).
    bool others_write = false;
    // The server shows no entry (with a mode) for the folder itself, or
    // for a folder above it below the login's home: who may write it is
    // unknown, and for a file shown private it counts as a folder another
    // account may write.
    bool unseen = false;
    // The folder that says so (the folder itself, or one above it): named
    // in a refusal.
    std::string where;
    // The folder's own entry, where the server shows one with a mode.
    std::optional<transfer::FolderEntry> own;
    // The folders on the way that such folders above hold: looked at again
    // after the upload (check_result).
    std::vector<Passage> passages;
    // The names listed carry nothing (owners and groups cannot be told
    // apart): the file's owner and group are placeholder_names, or every
    // entry shows "ftp ftp" (vsftpd's hide_ids, ProFTPD's fake names) and
    // no listing of this session showed two owners or groups apart. Owner
    // and group as distinct names or numbers, or the login's own name or a
    // number for both (a per-user group), may be real: a staging file shows
    // whether it gets them.
    bool masked = false;
  };
  // The folder is looked at once per folder and session (its entries
  // again while they all show "ftp ftp"); what it shows is judged for
  // `dest`.
  FolderLook look_at_folder(const std::string& folder, const std::string& path, const Destination& dest);
  // Judges the folders above `folder`, up to the login's home (or the root
  // where the folder is not below it), into `look`: each by its own entry,
  // its owner against the owner of the folder below it on the way. The
  // home's (or the root's) own entry counts only where the server shows it.
  // `stand_in`: the owner that stands for this login while the session
  // does not know its own (the owner of the destination's folder).
  void look_above(const std::string& folder, FolderLook& look, const std::string& stand_in);
  // Whether a listed owner and group carry something (see placeholder_names;
  // "ftp ftp" while no listing told owners apart carries nothing).
  bool names_tell(const net::ftp::ListEntry& e) const;
  // Whether a folder's listed owner is root ("root", "0") or, where its
  // names tell, this login: the login's name, the owner its files get
  // (own_owner_), or, while that is not known, `stand_in`.
  bool owned_by_login_or_root(const net::ftp::ListEntry& e, const std::string& stand_in) const;
  // The folder's own entry, looked up once per session (own_from_parent,
  // else the "." line of its own listing).
  const std::optional<net::ftp::ListEntry>& own_entry(const std::string& folder);
  // Its line in its parent's listing: one STAT of the parent gives every
  // folder listed there its own entry, and is read again only for a folder
  // it did not show (one made since).
  void own_from_parent(const std::string& folder);
  // Notes what a listing (STAT) of `folder` shows: its own "." line, and
  // the own entry of every folder in it; owners and groups told apart.
  void note_listed_folders(const std::string& folder, const std::string& text);
  // STAT of a folder: its listing, or nothing where the server gives none
  // (one too long for a reply leaves the connection out of step: the
  // session logs in afresh).
  std::optional<std::string> stat_listing(const std::string& path);
  // The folder the login starts in (PWD), asked once per session.
  const std::string& login_home();
  // In a folder others may write (or one whose own entry is unseen), a
  // private file's new content goes only into the file itself, and only
  // where STAT shows it just before as this login's own plain file, as it
  // was first seen; otherwise the upload is refused (an Error naming the
  // folder and why).
  void check_own_file(const std::string& path, const Destination& dest, const FolderLook& look);
  // A new file's staging file made empty and given mode 0600 (SITE CHMOD)
  // before its data, for a file made from a private file where another
  // account may replace names on the way and the server offers no SITE
  // UMASK; `made`: what STAT then shows. Empty where it is a private plain
  // file; else why not (it is removed, unless a link or folder took its
  // name).
  std::string make_private_empty(const std::string& staging, Destination& made);
  // Such a staging file after its data, right before the rename: still a
  // plain file, private (no permission for others, no access-control list)
  // and, where it was made first (`made`), with the owner and group it was
  // made with; else StagingChanged (the file is removed where it is this
  // login's).
  void check_private_new(const std::string& staging, const std::string& path, uint64_t size,
                         const Destination* made);
  // Why a staging file looked at again is no longer one this login may
  // rename over the destination (empty where it still is): a link, gone, not
  // a file, no mode shown, another owner or group than `made`'s (when
  // given), an access-control list other than `acl`, or bits for others
  // where it must be private.
  static std::string staging_doubt(const Destination& now, const Destination* made, bool acl, bool must_be_private);
  // Removes a staging file that failed its last look where it is still the
  // plain file this login made; answers whether it is gone.
  bool remove_if_ours(const std::string& staging, const Destination& now, const Destination& made);
  // SITE CHMOD of a staging file to the old file's mode; false (and not
  // tried again) when the login may not.
  bool give_mode(const std::string& staging, uint32_t mode);
  // Whether the server takes SITE UMASK (asked once: "SITE UMASK" answers
  // the login's umask, which is kept to be set back).
  bool umask_offered();
  // Whether a file made under the owner-only umask is private, as an
  // empty file made so in `folder` (and removed again) showed; asked once
  // per session (a server may answer SITE UMASK without applying it).
  bool umask_applies(const std::string& folder);
  void set_umask(uint32_t mask);
  // Sets the login's own umask back; where that fails the connection goes.
  void restore_umask() noexcept;
  // Closes the control connection so that the next operation logs in again.
  void drop_connection() noexcept;
  // After a rename that got no answer: logs in again and finds out (see
  // upload_with_progress_cancel).
  void settle_publish(const std::string& staging, const std::string& remote_path, bool may_replace, bool seen_free,
                      uint64_t size, const Error& lost);
  // Something at `path` (SIZE, else exists()).
  bool present(const std::string& path);
  // Whether an upload that may not replace anything finds `path` taken:
  // exists(); for a destination the command saw free (`seen_free`) the
  // folder's listing alone (no name list), and where nothing tells
  // (transfer::ExistenceUnknown) free.
  bool taken(const std::string& path, bool seen_free);
  // Removes a staging file (after ending its data connection when one is
  // still open), waiting on the server no longer than
  // transfer::kDiscardWithin; where the server closed the connection
  // meanwhile, it logs in again (within the usual time-outs) and removes
  // it then. One it cannot remove is removed once the session is next
  // connected; answers whether it is gone.
  bool discard_upload(const std::string& staging, std::unique_ptr<net::ftp::DataConnection> data) noexcept;
  // The size the server holds for a file: SIZE (its reply in hand, where
  // given), else MLST, else STAT's row of it, else its row in the folder's
  // listing; nothing where none tells.
  std::optional<uint64_t> held_size(const std::string& path, const net::ftp::Reply* sized = nullptr);

  std::unique_ptr<net::ftp::Client> inner_;
  std::string host_;
  std::string user_;
  std::string password_;
  uint16_t port_ = 0;
  bool secure_ = false;
  CancelFlagRef cancel_ = nullptr;
  bool share_private_ = false;
  std::vector<std::string> stale_uploads_;
  // The server answered MLSD as a command it does not know: browsing and
  // conflict listings go straight to LIST.
  bool mlsd_unknown_ = false;
  // MLSD answered a listing: listings show every name.
  bool mlsd_works_ = false;
  // The server answered MLST, or SIZE, as a command it does not know.
  bool mlst_unknown_ = false;
  bool size_unknown_ = false;
  bool mdtm_unknown_ = false;
  // Whether "LIST -a" shows hidden names: Honoured once its listing of a
  // folder held every name of the plain listing and added only names that
  // begin with a dot; Refused once the server refused it, or its listing
  // added nothing or anything else.
  enum class ListAll { Unknown, Honoured, Refused } list_all_ = ListAll::Unknown;
  // The last listing read shows names beginning with a dot.
  bool listing_complete_ = false;
  // What the last listing read out of LIST lines (see parsed_names).
  std::optional<std::vector<std::string>> parsed_names_;
  // The same for the last listing of each folder, by path.
  std::map<std::string, bool> folders_listed_;
  void note_listing(const std::string& folder, bool whole);
  // The control connection's working folder, read before the first CWD
  // probe on it (a probe sets it back).
  std::optional<std::string> work_dir_;
  // An operation runs; operations it calls do not retry on their own.
  bool in_operation_ = false;
  // The server answered SITE CHMOD as a command it does not know.
  bool chmod_unknown_ = false;
  // Whether the login may SITE CHMOD (asked once, on a replaced file).
  std::optional<bool> chmod_works_;
  // The login's umask as SITE UMASK answered it; kNoUmask: not offered.
  static constexpr uint32_t kNoUmask = 01000;
  std::optional<uint32_t> umask_;
  // Whether the server applies the owner-only umask (see umask_applies).
  std::optional<bool> umask_applied_;
  // What a new file got in a folder (by folder path): owner, group, an
  // access-control list and, under the login's own umask, mode.
  struct NewFile {
    std::string owner, group;
    std::optional<uint32_t> mode;
    // Listed with an access-control list (a folder's default one).
    bool acl = false;
  };
  std::map<std::string, NewFile> new_files_;
  // What upload_with_progress_cancel learned of folders (by folder path):
  // the folder's own entry, and whether every entry of it showed "ftp ftp".
  struct FolderSeen {
    bool looked = false;
    std::optional<net::ftp::ListEntry> own;
    // `own` was looked for (own_entry); it was found in the parent's
    // listing; the folder's own listing gave the folders in it theirs.
    bool own_looked = false;
    bool own_in_parent = false;
    bool contents_listed = false;
    bool entries_read = false;
    bool all_ftp = false;
  };
  std::map<std::string, FolderSeen> folders_;
  // A folder's listing showed entries with different owners or groups: the
  // server lists real names.
  bool names_told_apart_ = false;
  // The folder the login starts in, once asked (see login_home).
  std::optional<std::string> home_;
  // The owner this login's new files are listed with, as a staging file
  // showed it.
  std::string own_owner_;
  // The last STOR was sent (and the server began to take its data).
  bool store_opened_ = false;
  // How this server takes a file's modification time, once found out.
  // (TryMdtm: the server knows no MFMT, MDTM with a time is to be tried.)
  enum class TimeCommand { Unknown, Mfmt, TryMdtm, Mdtm, None } time_command_ = TimeCommand::Unknown;
};

// An upload whose rename onto the destination was sent but never answered,
// and whose outcome could not be found out afterwards: the destination may
// hold the old file or the new one.
class UploadOutcomeUnknown : public Error {
 public:
  using Error::Error;
};

template <class F>
auto FtpSession::once_more(F&& op) -> decltype(op()) {
  if (in_operation_) return op();
  in_operation_ = true;
  struct Outer {
    bool& flag;
    ~Outer() { flag = false; }
  } outer{in_operation_};
  std::exception_ptr failure;
  try {
    return op();
  } catch (const net::ftp::Interrupted&) {
    throw;
  } catch (const Error&) {
    if (!inner_->lost()) throw;
    failure = std::current_exception();
  }
  try {
    reconnect();
  } catch (const LoginFailed&) {
    throw;
  } catch (const net::ftp::Interrupted&) {
    throw;
  } catch (const Error&) {
    std::rethrow_exception(failure);
  }
  return op();
}

template <class F, class Settled>
void FtpSession::once_more_checked(F&& op, Settled&& settled) {
  bool again = false;
  bool unanswered = false;
  once_more([&] {
    if (!std::exchange(again, true)) {
      try {
        op();
      } catch (const Error&) {
        unanswered = inner_->lost_unanswered();
        throw;
      }
      return;
    }
    if (unanswered && settled()) return;
    op();
  });
}

// Refuses a path that would break the command line (CR, LF or NUL) before
// anything is sent: "{step}: Invalid FTP argument: ...".
void check_path(std::string_view step, std::string_view path);

// The parent folder of a remote path ("/" when there is none).
std::string parent_ftp_path(const std::string& path);
// The last component of a remote path (see the tests for the edge cases).
std::string basename(const std::string& path);
// What a folder's name list (FtpSession::name_list; nothing where it was
// refused) tells of `name`, which the folder's listing read from LIST lines
// (`listed`: the names it read, see FtpSession::parsed_names) lacks. True
// where the name list has it. False where it does not and it holds every
// name the listing read (those beginning with a dot aside, which name lists
// may leave out), or where it was refused and the listing read none: the
// listing read every line as its server meant it. Nothing where the two
// disagree: a line may have been misread, and only the path itself can tell.
std::optional<bool> name_list_says(const std::string& name, const std::vector<std::string>& listed,
                                   const std::optional<std::set<std::string>>& names);
// One LIST line (POSIX, then DOS) as a row, or nothing.
std::optional<models::FileItem> parse_ftp_entry(std::string_view line);
models::FileItem file_item_from_entry(const net::ftp::ListEntry& entry);

// Bytes moved per chunk by FTP data transfers.
inline constexpr size_t kFtpChunkSize = 256 * 1024;

}  // namespace quarn::services
