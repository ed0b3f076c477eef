#include "lib/args.h"

namespace quarn {

const Json* Args::find(const char* key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::fail(const char* key, const std::string& reason) const {
  throw Error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

}  // namespace quarn
