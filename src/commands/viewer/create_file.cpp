#include "commands/viewer/create_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::commands::viewer {

void create_empty_file(const std::string& path) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) throw Error(last_os_error_text());
}

}  // namespace quarn::commands::viewer
