#pragma once
// The arguments every remote delete command reads, in the table's order:
// hostingId, path, isDir, deleteId (optional), emptyOnly (optional, false).
#include <optional>
#include <string>

#include "lib/args.h"

namespace quarn::commands::common {

struct DeleteArgs {
  std::string hosting_id;
  std::string path;
  bool is_dir = false;
  std::optional<std::string> delete_id;
  bool empty_only = false;
};

inline DeleteArgs read_delete_args(Args& a) {
  DeleteArgs d;
  d.hosting_id = a.text("hostingId");
  d.path = a.text("path");
  d.is_dir = a.boolean("isDir");
  d.delete_id = a.opt_text("deleteId");
  d.empty_only = a.opt_bool("emptyOnly").value_or(false);
  return d;
}

}  // namespace quarn::commands::common
