/*
 * Turns a transfer's latest progress record into a JSON change report and picks a rollback hint
 * from its status.
 */
#include "commands/codex/reports.h"

namespace quarn::commands::codex {

namespace {

// Done, Error and Cancelled each get a hint of their own. Pending, Transferring and Skipped break
// out to the advice to wait, as does any value outside the listed cases.
const char* transfer_rollback(models::TransferStatus status) {
  switch (status) {
    case models::TransferStatus::Done:
      return "Review uploaded paths and keep a backup before deleting remote files.";
    case models::TransferStatus::Error:
    case models::TransferStatus::Cancelled:
      return "Retry only failed or incomplete files after refreshing both panels.";
    case models::TransferStatus::Pending:
    case models::TransferStatus::Transferring:
    case models::TransferStatus::Skipped:
      break;
  }
  return "Wait for transfer completion before preparing rollback steps.";
}

// An unknown count is written as JSON null rather than 0, so a missing file count is not mistaken
// for zero files.
Json count_or_null(const std::optional<uint64_t>& n) { return n ? Json(*n) : Json(nullptr); }

}  // namespace

Json change_report_from_transfer(const std::optional<models::TransferProgress>& record) {
  Json out = Json::object();
  // Without a record the report holds only the error key.
  if (!record) {
    out["error"] = "Transfer not found";
    return out;
  }
  out["bytesTransferred"] = record->bytes_transferred;
  out["completedFiles"] = count_or_null(record->completed_files);
  out["fileName"] = record->file_name;
  out["rollbackRecommendation"] = transfer_rollback(record->status);
  out["status"] = models::status_text(record->status);
  out["totalBytes"] = record->total_bytes;
  out["totalFiles"] = count_or_null(record->total_files);
  out["transferId"] = record->transfer_id;
  return out;
}

}  // namespace quarn::commands::codex
