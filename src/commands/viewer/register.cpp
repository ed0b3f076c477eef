/*
 * Registers the viewer's commands, all as task commands. Each handler reads its keys through Args,
 * so the "path" texts are NUL-checked as local paths, and passes them to the viewer functions. The
 * hex command answers with ready-made JSON text (RawJson) instead of a Json value.
 */
#include "commands/viewer/register.h"

#include "commands/viewer/create_file.h"
#include "commands/viewer/editor.h"
#include "commands/viewer/viewer.h"
#include "lib/dispatcher.h"

namespace quarn::commands::viewer {

using services::local::render_hex_lines;

void install_commands(CommandTable& table) {
  table.add("fs_read_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    const std::string path = a.text("path");
    // Absent or null leaves fs_read_text's 512 KiB default in force.
    const auto max_bytes = a.opt_u64("maxBytes");
    return to_json(fs_read_text(path, max_bytes));
  });

  table.add("fs_read_hex", RunKind::Task, [](Args& a, CommandContext&) -> Answer {
    const std::string path = a.text("path");
    const uint64_t offset = a.u64("offset");
    const uint64_t length = a.u64("length");
    // The requested offset is passed along with the bytes read from it.
    return RawJson{render_hex_lines(read_hex_range(path, offset, length), offset)};
  });

  table.add("fs_read_editable_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    const std::string path = a.text("path");
    return to_json(fs_read_editable_text(path));
  });

  table.add("fs_save_editable_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    const std::string path = a.text("path");
    const std::string content = a.text("content");
    // All three keys are required texts; a missing one fails before any file is touched.
    const std::string expected = a.text("expectedVersion");
    return to_json(fs_save_editable_text(path, content, expected));
  });

  table.add("fs_create_file", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    create_empty_file(a.text("path"));
    // A null answer, which reply_text writes as "value":null.
    return nullptr;
  });
}

}  // namespace quarn::commands::viewer
