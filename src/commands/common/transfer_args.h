#pragma once
// The arguments every remote transfer command reads, in the table's order:
// hostingId, the source key, the destination key, transferId, options.
#include <optional>
#include <string>

#include "lib/args.h"
#include "models/transfer.h"

namespace quarn::commands::common {

struct TransferArgs {
  std::string hosting_id;
  std::string from;
  std::string to;
  std::string transfer_id;
  std::optional<models::TransferOptions> options;
};

inline TransferArgs read_transfer_args(Args& a, const char* from_key, const char* to_key) {
  TransferArgs t;
  t.hosting_id = a.text("hostingId");
  t.from = a.text(from_key);
  t.to = a.text(to_key);
  t.transfer_id = a.text("transferId");
  t.options = a.opt_record("options", models::read_transfer_options);
  return t;
}

}  // namespace quarn::commands::common
