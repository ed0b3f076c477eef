#pragma once
// Change reports: what a plan or a transfer changes, and how to roll it back.
#include <optional>

#include "models/transfer.h"
#include "util/json.h"

namespace quarn::commands::codex {

// The report of a transfer's latest progress record: {"bytesTransferred",
// "completedFiles", "fileName", "rollbackRecommendation", "status",
// "totalBytes", "totalFiles", "transferId"}; {"error": "Transfer not found"}
// without a record.
Json change_report_from_transfer(const std::optional<models::TransferProgress>& record);

}  // namespace quarn::commands::codex
