/*
 * Binds each archive command name to a handler that reads named arguments from Args and calls the
 * matching archive function; every handler runs as RunKind::Task. The list, list_dir and hex
 * handlers return ready JSON text wrapped in RawJson. Extract and create answer with JSON null on
 * success, and their failures surface as thrown errors.
 */
#include "commands/archive/register.h"

#include "commands/archive/catalogue.h"
#include "commands/archive/create.h"
#include "commands/archive/extract.h"
#include "commands/archive/reading.h"
#include "lib/dispatcher.h"

namespace quarn::commands::archive {

void install_commands(CommandTable& table) {
  table.add("archive_list", RunKind::Task, [](Args& a, CommandContext&) -> Answer {
    auto path = a.text("path");
    return RawJson{archive_list_text(path)};
  });

  table.add("archive_list_dir", RunKind::Task, [](Args& a, CommandContext&) -> Answer {
    auto path = a.text("path");
    auto inner = a.opt_text("innerPath");
    return RawJson{models::render_json(archive_list_dir_items(path, inner))};
  });

  table.add("archive_read_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto archive_path = a.text("archivePath");
    auto entry_path = a.text("entryPath");
    auto max_bytes = a.opt_u64("maxBytes");
    return archive_read_text(archive_path, entry_path, max_bytes);
  });

  table.add("archive_read_hex", RunKind::Task, [](Args& a, CommandContext&) -> Answer {
    auto archive_path = a.text("archivePath");
    auto entry_path = a.text("entryPath");
    auto offset = a.u64("offset");
    auto length = a.u64("length");
    return RawJson{archive_read_hex(archive_path, entry_path, offset, length)};
  });

  table.add("archive_extract", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto archive_path = a.text("archivePath");
    auto target_dir = a.text("targetDir");
    // Without `files`, the whole archive is extracted, as extract.h describes.
    auto files = a.opt_text_array("files");
    auto strip_prefix = a.opt_text("stripPrefix");
    archive_extract(archive_path, target_dir, files, strip_prefix);
    // Null is the whole success answer; the caller learns nothing else.
    return nullptr;
  });

  table.add("archive_create", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto output_path = a.text("outputPath");
    auto source_paths = a.text_array("sourcePaths");
    auto base_dir = a.text("baseDir");
    archive_create(output_path, source_paths, base_dir);
    return nullptr;
  });
}

}  // namespace quarn::commands::archive
