#include "commands/codex/lookalike.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "commands/codex/planner.h"
#include "util/confusable.h"

namespace quarn::commands::codex {

namespace {

// The components of `path` below `base`; its last component alone when it
// does not lie strictly below.
void add_names(std::set<std::string>& out, const std::optional<std::string>& path,
               const std::optional<std::string>& base) {
  if (!path) return;
  std::optional<std::string> below = base ? relative_below(*path, *base) : std::nullopt;
  if (!below) {
    std::string_view p = *path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (!p.empty()) out.emplace(p.substr(p.rfind('/') + 1));
    return;
  }
  for (size_t start = 0;;) {
    size_t slash = below->find('/', start);
    out.emplace(below->substr(start, slash - start));
    if (slash == std::string::npos) return;
    start = slash + 1;
  }
}

std::string described(const std::string& name, bool in_folder) {
  return name + " (" + describe_characters(name) + (in_folder ? "; already in the target folder)" : ")");
}

}  // namespace

Lookalikes find_lookalikes(const std::vector<std::string>& plan_names, const std::vector<std::string>& folder_names) {
  const std::set<std::string> planned(plan_names.begin(), plan_names.end());
  std::set<std::string> all = planned;
  all.insert(folder_names.begin(), folder_names.end());
  std::map<std::string, std::vector<std::string>> by_skeleton;
  for (const auto& name : all) {
    if (std::optional<std::string> skeleton = confusable_skeleton(name)) by_skeleton[*skeleton].push_back(name);
  }
  Lookalikes out;
  auto flag = [&](const std::string& name) {
    if (planned.count(name)) out.names.emplace(name, describe_characters(name));
  };
  for (const auto& [skeleton, names] : by_skeleton) {
    if (names.size() < 2) continue;
    size_t in_plan = 0;
    for (const auto& name : names) in_plan += planned.count(name);
    if (in_plan == 0) continue;  // none of them is what the plan acts on
    std::string line = "Names look alike: ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) line += i + 1 == names.size() ? " and " : ", ";
      line += described(names[i], planned.count(names[i]) == 0);
      flag(names[i]);
    }
    out.risks.push_back(std::move(line));
  }
  for (const auto& name : planned) {
    if (std::optional<LatinLookalike> found = find_latin_lookalike(name)) {
      out.risks.push_back("Name in other letters looks like " + found->looks_like + ": " + described(name, false));
      flag(name);
      out.plain.emplace(name, std::move(*found));
    }
  }
  return out;
}

void add_lookalikes(CodexPlan& plan, const std::vector<std::string>& folder_names) {
  Lookalikes found = find_lookalikes(plan_names(plan), folder_names);
  for (auto& risk : found.risks) plan.risks.push_back(std::move(risk));
  plan.lookalike_names.merge(found.names);
  plan.plain_lookalikes.merge(found.plain);
}

std::vector<std::string> plan_names(const CodexPlan& plan) {
  std::set<std::string> names;
  for (const auto& action : plan.actions) {
    add_names(names, action.local_path, plan.local_base_path);
    add_names(names, action.remote_path, plan.remote_base_path);
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> last_names(const std::vector<std::string>& paths) {
  std::set<std::string> names;
  for (const auto& path : paths) add_names(names, path, std::nullopt);
  return {names.begin(), names.end()};
}

}  // namespace quarn::commands::codex
