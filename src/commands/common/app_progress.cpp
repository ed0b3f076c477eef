/*
 * Implements the transfer progress sink on the application: each report is stored in the
 * TransferRegistry, then emitted, and last reads the stored value back.
 */
#include "commands/common/app_progress.h"

#include "models/transfer.h"

namespace quarn::commands::common {

void AppProgress::send(const models::TransferProgress& progress) {
  app_.state<models::TransferRegistry>().record(progress);
  try {
    app_.emit_lazily("transfer-progress", [&] { return models::to_json(progress); });
  } catch (const std::exception&) {
  }
}

std::optional<models::TransferProgress> AppProgress::last(const std::string& transfer_id) {
  return app_.state<models::TransferRegistry>().get(transfer_id);
}

}  // namespace quarn::commands::common
