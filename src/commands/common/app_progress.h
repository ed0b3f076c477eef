#pragma once
// The progress sink of the transfer commands: reports go into the
// application's transfer registry and out as `transfer-progress` events.
#include "lib/app.h"
#include "services/transfer/progress.h"

namespace quarn::commands::common {

class AppProgress final : public services::transfer::ProgressSink {
 public:
  explicit AppProgress(App& app) : app_(app) {}
  // Recorded first, then emitted; the JSON is built only when a host
  // listens. A failure to emit is ignored.
  void send(const models::TransferProgress& progress) override;
  std::optional<models::TransferProgress> last(const std::string& transfer_id) override;

 private:
  App& app_;
};

}  // namespace quarn::commands::common
