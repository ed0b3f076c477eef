#pragma once
// The steps and events of transfers to and from an object store
// (RemoteCapabilities::object_store: Bunny Storage). The entry points of
// transfers.h hand such a remote side to these; the conflict rule, the
// numbered names, the local walk and the progress emission are the shared
// ones, what differs is the order of the steps and what each event says:
//
// - Every chunk is reported to emit_progress (which coalesces the events),
//   with one percent rule (bounded_percent: 0 of 0 is 100 %); a file counts
//   as completed once its bytes reach its size, an empty file included.
// - An upload asks whether the remote destination exists even without
//   options (an error of that listing is the answer), and never creates
//   remote parent folders for a single file: storing an object makes them.
// - A single transfer sends "transferring" at 0 % before it starts and
//   checks the cancel flag once more before the first request; a skip sends
//   "skipped" with 0 of 0 bytes.
// - A folder transfer walks the whole source tree first, then makes every
//   destination folder (parents first), then moves the files in walk order;
//   each file starts with a "transferring" event that names it, before its
//   own conflict check. A cancel seen between files, or one that stopped a
//   file, sends "cancelled" in the single-file form (0 of the transfer's
//   total bytes) and answers "Transfer cancelled"; any other failure of a
//   file sends "error" in the folder form and answers that file's error.
#include <string>

#include "services/transfer/transfers.h"

namespace quarn::services::transfer::object_store {

bool upload_file(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_path,
                 const std::string& remote_path, const std::string& name, uint64_t total);
bool download_file(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_path,
                   const std::string& local_path, const std::string& name);
bool upload_dir(const TransferContext& ctx, RemoteFiles& remote, const std::string& local_dir,
                const std::string& remote_dir);
bool download_dir(const TransferContext& ctx, RemoteFiles& remote, const std::string& remote_dir,
                  const std::string& local_dir);

}  // namespace quarn::services::transfer::object_store
