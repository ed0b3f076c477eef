#pragma once
// Small helpers of the local-file commands: path text, links and new folders.
#include <optional>
#include <string>

namespace quarn::services::local {

// A link's stored target text; none (errno set) when it cannot be read.
std::optional<std::string> read_link(const std::string& path);
// The canonical absolute path (every link resolved); none with the errno in `err`.
std::optional<std::string> canonical_path(const std::string& path, int& err);

// The final name of a path ("/a/b/" gives "b"); none for "/", "" and a path
// ending in "..".
std::optional<std::string> file_name_of(const std::string& path);
// The folder part of a path ("/a/b" gives "/a", "/a" gives "/", "a" gives "");
// none when the path has no final name.
std::optional<std::string> parent_of(const std::string& path);
// "{folder}/{name}", without doubling a '/' at the end of the folder; an empty
// folder gives the name alone.
std::string join_path(const std::string& folder, const std::string& name);

// Creates a new folder "{parent}/{prefix}{6 random letters or digits}" with the
// given mode, drawing a new name while the name is taken. Answers its path, or
// throws Error with the system error text, " at path " and the path in quotes
// (`shown` in its place when given: the user's file the folder is made for).
std::string create_unique_dir(const std::string& parent, const std::string& prefix, unsigned mode,
                              unsigned attempts = 65536, const std::string* shown = nullptr);

}  // namespace quarn::services::local
