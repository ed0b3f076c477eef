#pragma once
#include <map>
#include <memory>
#include <string>

#include "util/poison.h"

namespace quarn::services {
class SftpSession;
}

namespace quarn::commands::sftp {

// Open SFTP sessions by hosting id. Every command on an open session holds the
// lock for its whole run.
struct SftpState {
  Poisonable<std::map<std::string, std::shared_ptr<services::SftpSession>>> sessions;
};

}  // namespace quarn::commands::sftp
