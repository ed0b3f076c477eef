#pragma once
// Values fixed when an executable is built: its version and the self-update
// configuration. Each program links its own definitions (release builds take
// them from CMake cache variables; nothing at run time can change them).
namespace quarn::build_info {

const char* version();
const char* updater_endpoint();
const char* updater_public_key();

}  // namespace quarn::build_info
