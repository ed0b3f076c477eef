#pragma once
// Handing local items to other applications and writing the system
// clipboard, in this system's own way (Linux: GIO, the freedesktop.org file
// manager interface, `code` on PATH, .desktop entries; wl-copy or xclip).
// Each function throws Error with the failure's text.
#include <string>

namespace quarn::platform {

// The refusal when a chosen application is not one this system can launch.
inline constexpr const char* kSelectApplicationText = "Select a Linux application (.desktop file).";

// What the user is told when the desktop lacks what an action needs.
inline constexpr const char* kCodeMissingText = "Visual Studio Code is not installed (no `code` command found).";
inline constexpr const char* kNoHandlerText = "No application is set to open this kind of file.";

// Opens the item with its default application.
void open_with_default_application(const std::string& path);
// Shows the item selected in the file manager (else opens its folder).
void reveal_in_file_manager(const std::string& path);
// Opens the item with Visual Studio Code (`code` on PATH). A launcher that
// keeps running is left to run; its failure within a short grace time is
// reported with its standard error output, trimmed.
void open_with_code_editor(const std::string& path);
// True when `application` is an absolute path to an application entry that
// this system can launch files with (an existing regular .desktop file).
bool is_application_entry(const std::string& application);
// Opens the item with that application entry.
void open_with_application(const std::string& application, const std::string& path);

// Puts the text on the clipboard through the session's clipboard tool.
void write_clipboard_text(const std::string& text);

}  // namespace quarn::platform
