#pragma once
// Permission bits and modification dates of local items.
#include <ctime>
#include <optional>
#include <string>

namespace quarn::commands::filesystem {

// The permission bits of an octal mode text ("755", "0o644", "+600", blanks
// around), or none when the text is not such a mode or exceeds 07777.
std::optional<unsigned> parse_chmod_mode(const std::string& text);

// Sets the permissions of the path (a link is followed), exactly, without
// the umask: "Invalid chmod mode. Use octal form, for example 755.",
// "Chmod failed: {}".
void change_mode(const std::string& path, const std::string& mode);

// The local time "YYYY-MM-DD HH:MM" (blanks around allowed) as seconds since
// the epoch, or none when it is not a valid calendar date and time.
std::optional<std::time_t> parse_modified_time(const std::string& text);

// Sets the access and modification times of an existing item (a link is
// followed) to that minute: "Invalid date. Use YYYY-MM-DD HH:MM.",
// "Change date failed: {}". A missing item is not created. A time the file
// system cannot store as given is refused ("Change date failed: {} is out of
// range") and the item keeps its times.
void set_modified(const std::string& path, const std::string& modified);

}  // namespace quarn::commands::filesystem
