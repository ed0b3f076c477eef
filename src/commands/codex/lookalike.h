#pragma once
// Names a person could take for one another while approving a plan: two
// names that differ but share a confusable skeleton, among the plan's own
// names or between a name of the plan and one already in the folder it
// writes to, and a name that passes for a plainer one (find_latin_lookalike,
// the rule the window's listings and marks follow too: letters of other
// scripts drawn like ASCII ones, in a Latin name or a word of one whatever
// its accents, compatibility forms such as full-width or mathematical
// letters, small capitals and letters no major language writes, a dot above
// on i or j, a stop or slash of another form). Ordinary words of one script,
// and accented names, that look like no other name are not flagged alone,
// nor are names that pass for one only through the ordinary letters of a
// major language ("ı", "œ") or through typography. Each finding becomes a risk line that names the names with
// what tells them apart.
#include <map>
#include <string>
#include <vector>

#include "commands/codex/plan.h"
#include "util/confusable.h"

namespace quarn::commands::codex {

// The risk lines of `plan_names` (the names a plan acts on) against each
// other and against `folder_names` (what its target folders hold), in a
// stable order:
//   "Names look alike: {a} ({what}) and {b} ({what})", with more names
//   listed before the "and", and a folder's name marked "({what}; already in
//   the target folder)";
//   "Name in other letters looks like {latin}: {name} ({what})".
// {what} is describe_characters of the name.
struct Lookalikes {
  std::vector<std::string> risks;
  // Every name of the plan that a risk line flags, with its {what}: drawn
  // beside the name where the plan lists it.
  std::map<std::string, std::string> names;
  // Of them, each that passes for a plainer name (the window's mark),
  // with that name and what makes it pass for it.
  std::map<std::string, LatinLookalike> plain;
};
Lookalikes find_lookalikes(const std::vector<std::string>& plan_names, const std::vector<std::string>& folder_names);
inline std::vector<std::string> lookalike_risks(const std::vector<std::string>& plan_names,
                                                const std::vector<std::string>& folder_names) {
  return find_lookalikes(plan_names, folder_names).risks;
}
// Adds the findings to the plan's risks and flagged names.
void add_lookalikes(CodexPlan& plan, const std::vector<std::string>& folder_names);

// The names a plan's actions act on: every component of each path below the
// plan's base on its side (of a path that is not below it, its last
// component).
std::vector<std::string> plan_names(const CodexPlan& plan);

// The names of the given paths: the last component of each.
std::vector<std::string> last_names(const std::vector<std::string>& paths);

}  // namespace quarn::commands::codex
