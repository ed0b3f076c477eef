/*
 * Registers fs_search as a task that reads the path and options and answers the search response as
 * JSON.
 */
#include "commands/search/register.h"

#include "commands/search/search.h"
#include "lib/dispatcher.h"

namespace quarn::commands::search {

void install_commands(CommandTable& table) {
  table.add("fs_search", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    const std::string path = a.text("path");
    const SearchOptions options = a.record("options", read_search_options);
    return to_json(fs_search(path, options));
  });
}

}  // namespace quarn::commands::search
