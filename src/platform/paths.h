#pragma once
// Where the application keeps its data, and the user's special folders.
#include <filesystem>
#include <optional>
#include <string>

namespace quarn::platform {

inline constexpr const char* kAppIdentifier = "com.quarn.desktop";
inline constexpr const char* kLegacyAppIdentifier = "com.morvane.vindo";

// HOME when set and not empty, else the user database's entry; empty when
// neither is known.
std::optional<std::filesystem::path> home_dir();

// The per-user data folder of the application ($XDG_DATA_HOME, else
// ~/.local/share, then com.quarn.desktop). Not created here.
std::optional<std::filesystem::path> app_data_dir();
// The same folder ("./com.quarn.desktop" when no home is known), created
// owner-only (0700) together with any missing parent when it does not exist
// yet. A failure to create it is not reported here: the caller's own file
// operations in it report theirs.
std::filesystem::path ensure_app_data_dir();
// The legacy folder beside it (com.morvane.vindo).
std::optional<std::filesystem::path> legacy_app_data_dir();

// The running program's own file, links resolved; nothing when unknown.
std::optional<std::filesystem::path> executable_path();
// The folder of the files shipped with the application (the connector
// plug-in among them): share/quarn beside the executable's folder in an
// installed tree (bin/quarn), else the folder that holds the executable.
std::optional<std::filesystem::path> resource_dir();

// TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

}  // namespace quarn::platform
