#pragma once
#include <map>
#include <memory>
#include <string>

#include "util/poison.h"

namespace quarn::services {
class FtpSession;
}

namespace quarn::commands::ftp {

// Open FTP sessions by hosting id. Every command on an open session holds the
// lock for its whole run.
struct FtpState {
  Poisonable<std::map<std::string, std::shared_ptr<services::FtpSession>>> sessions;
};

}  // namespace quarn::commands::ftp
