/*
 * Registers the filesystem commands in a dispatcher table in three groups: queries about folders
 * and places, changes to entries, and work on file contents. Each handler reads its named
 * arguments from Args and passes them to the listing, places, rename and attribute functions or to
 * the local services. It answers with a Json value, with null for commands run only for their
 * effect, or with RawJson wrapping text that is already serialized. install_commands is the one
 * entry point outside this file and adds the three groups in turn.
 */
#include "commands/filesystem/register.h"

#include "commands/filesystem/attributes.h"
#include "commands/filesystem/listing.h"
#include "commands/filesystem/places.h"
#include "commands/filesystem/rename.h"
#include "lib/dispatcher.h"
#include "models/transfer.h"
#include "services/local/checksum.h"
#include "services/local/copy.h"
#include "services/local/delete.h"

namespace quarn::commands::filesystem {

using services::local::combine_files;
using services::local::delete_paths_to_trash;
using services::local::file_checksum;
using services::local::fs_copy_dir;
using services::local::remove_transfer_folder;
using services::local::split_file;
using services::local::trash_entry;

namespace {

// Listing folders and the places of the machine.
void install_queries(CommandTable& table) {
  // fs_list_json already returns serialized JSON text, so it is passed on as RawJson rather than
  // parsed again into a Json value.
  table.add("fs_list", RunKind::Task, [](Args& a, CommandContext&) -> Answer {
    return RawJson{fs_list_json(a.text("path"))};
  });

  table.add("fs_list_head", RunKind::Task, [](Args& a, CommandContext&) -> Answer {
    std::string path = a.text("path");
    // count is read as an unsigned 64-bit argument and narrowed to size_t before it bounds the
    // listing.
    return RawJson{fs_list_head_json(path, static_cast<size_t>(a.u64("count")))};
  });

  table.add("fs_list_page", RunKind::Task, [](Args& a, CommandContext&) -> Answer {
    std::string path = a.text("path");
    // The caller's listing text is passed through unchanged together with the offset and count.
    std::string listing = a.text("listing");
    auto offset = static_cast<size_t>(a.u64("offset"));
    return RawJson{fs_list_page_json(path, listing, offset, static_cast<size_t>(a.u64("count")))};
  });

  table.add("fs_get_home", RunKind::Main, [](Args&, CommandContext&) -> Json { return fs_get_home(); });

  table.add("fs_get_temp_dir", RunKind::Main, [](Args&, CommandContext&) -> Json { return fs_get_temp_dir(); });

  table.add("fs_new_transfer_temp", RunKind::Main,
            [](Args&, CommandContext&) -> Json { return fs_new_transfer_temp(); });

  // Volume and cloud-folder records become Json through the to_json overloads declared beside them
  // in places.h.
  table.add("fs_list_volumes", RunKind::Main,
            [](Args&, CommandContext&) -> Json { return to_json(fs_list_volumes()); });

  table.add("fs_list_cloud_storages", RunKind::Main,
            [](Args&, CommandContext&) -> Json { return to_json(fs_list_cloud_storages()); });

  table.add("fs_is_dir", RunKind::Main,
            [](Args& a, CommandContext&) -> Json { return fs_is_dir(a.text("path")); });
}

// Creating, changing, renaming and deleting entries.
void install_entry_changes(CommandTable& table) {
  table.add("fs_mkdir", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    make_folder(a.text("path"));
    return nullptr;
  });

  table.add("fs_chmod", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    auto path = a.text("path");
    change_mode(path, a.text("mode"));
    return nullptr;
  });

  table.add("fs_rename", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    auto from = a.text("from");
    rename_entry(from, a.text("to"));
    return nullptr;
  });

  table.add("fs_set_modified", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    auto path = a.text("path");
    set_modified(path, a.text("modified"));
    return nullptr;
  });

  table.add("fs_delete", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    // An empty progress callback and no delete id, so deleting a single path emits no progress
    // events.
    delete_paths_to_trash({}, std::nullopt, {a.text("path")});
    return nullptr;
  });

  table.add("fs_delete_many", RunKind::Main, [](Args& a, CommandContext& ctx) -> Json {
    auto paths = a.text_array("paths");
    auto delete_id = a.opt_text("deleteId");
    // Each payload goes to the interface as `delete-progress`.
    App& app = ctx.app;
    // The callback captures the App by reference and is called inside delete_paths_to_trash, while
    // this handler is still running.
    delete_paths_to_trash([&app](const Json& payload) { app.emit("delete-progress", payload); }, delete_id, paths);
    return nullptr;
  });

  table.add("fs_remove", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    remove_transfer_folder(a.text("path"));
    return nullptr;
  });

  table.add("fs_trash_entry", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto path = a.text("path");
    trash_entry(path, a.text("revision"));
    return nullptr;
  });

  table.add("fs_batch_rename", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto folder = a.text("path");
    auto from = a.text_array("from");
    batch_rename(folder, from, a.text_array("to"));
    return nullptr;
  });
}

// Work on file contents: copies, checksums, splitting and joining.
void install_file_work(CommandTable& table) {
  table.add("fs_copy", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto from = a.text("from");
    auto to = a.text("to");
    // options is optional; when present it is parsed with models::read_transfer_options before
    // both paths go to fs_copy_dir.
    fs_copy_dir(from, to, a.opt_record("options", models::read_transfer_options));
    return nullptr;
  });

  table.add("fs_copy_dir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto from = a.text("from");
    auto to = a.text("to");
    fs_copy_dir(from, to, a.opt_record("options", models::read_transfer_options));
    return nullptr;
  });

  table.add("fs_checksum", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto path = a.text("path");
    // The checksum text is the answer, while the other commands in this group answer null.
    return file_checksum(path, a.text("algorithm"));
  });

  table.add("fs_split_file", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto path = a.text("path");
    split_file(path, a.u64("chunkSize"));
    return nullptr;
  });

  table.add("fs_combine_files", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto parts = a.text_array("parts");
    combine_files(parts, a.text("outputPath"));
    return nullptr;
  });
}

}  // namespace

void install_commands(CommandTable& table) {
  install_queries(table);
  install_entry_changes(table);
  install_file_work(table);
}

}  // namespace quarn::commands::filesystem
