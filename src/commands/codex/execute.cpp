#include "commands/codex/execute.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "commands/codex/context.h"
#include "commands/codex/guarded_delete.h"
#include "commands/codex/inspect.h"
#include "commands/codex/lookalike.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/planner.h"
#include "commands/codex/masking/redact.h"
#include "commands/codex/remote_targets.h"
#include "commands/codex/sync_guard.h"
#include "lib/app.h"
#include "services/sessions/with_remote.h"
#include "util/error.h"

namespace quarn::commands::codex {

namespace {

constexpr const char* kActionTool = "quarn_execute_plan_action";

enum class ActionClass { Upload, Download, Skip, Delete, Unsupported };

ActionClass class_of(const std::string& type) {
  static const std::map<std::string, ActionClass, std::less<>> classes = {
      {"uploadFile", ActionClass::Upload},         {"uploadNewFile", ActionClass::Upload},
      {"uploadChangedFile", ActionClass::Upload},  {"downloadFile", ActionClass::Download},
      {"downloadNewFile", ActionClass::Download},  {"downloadChangedFile", ActionClass::Download},
      {"skipSameFile", ActionClass::Skip},         {"localOnlyFile", ActionClass::Skip},
      {"remoteOnlyFile", ActionClass::Skip},       {"deleteLocalFile", ActionClass::Delete},
      {"deleteRemoteFile", ActionClass::Delete},
  };
  auto it = classes.find(type);
  return it == classes.end() ? ActionClass::Unsupported : it->second;
}

// An object whose members are in ascending byte order of their keys.
Json key_sorted(const Json& object) {
  std::map<std::string, Json> members;
  for (auto it = object.begin(); it != object.end(); ++it) members[it.key()] = it.value();
  Json out = Json::object();
  for (auto& [key, value] : members) out[key] = std::move(value);
  return out;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The folder every listing of a run starts from (see CodexPlan).
std::string listing_start(const CodexPlan& plan) { return plan.remote_folder.value_or("/"); }

// An upload of the plan, its local file checked and held open.
struct PreparedUpload {
  size_t index = 0;  // in the plan's actions
  std::string local;
  std::string remote;
  util::UniqueFd file;
  PlannedFile planned;
  // A file the plan saw on the server may be replaced; where it saw none (or
  // did not look), an existing one is not.
  bool replace = false;
  bool queued = false;  // handed to a queue
  bool sent = false;
};

// Only the very file the user was shown is sent: a file replaced, rewritten
// or touched since, or one that gained a hard link, is refused.
PreparedUpload prepare_upload(App& app, const CodexPlan& plan, const CodexPlanAction& action) {
  if (!action.local_path) throw Error("Upload action is missing localPath");
  if (!action.remote_path) throw Error("Upload action is missing remotePath");
  PreparedUpload out;
  out.local = *action.local_path;
  out.remote = *action.remote_path;
  LocalHandle source = open_allowed_local(app, out.local);
  if (!same_components(source.path, out.local)) throw Error("Upload source changed type: " + out.local);
  if (!S_ISREG(source.st.st_mode)) throw Error("Upload source changed type: " + out.local);
  auto planned = plan.upload_sources.find(out.local);
  if (planned == plan.upload_sources.end() || planned->second != planned_file(source.st) ||
      source.st.st_nlink > 1) {
    throw Error(format_text("Upload source changed since the plan was prepared: {}. Create a new plan.", {out.local}));
  }
  out.planned = planned->second;
  out.file = open_checked_regular(source);
  auto recorded = plan.remote_files.find(out.remote);
  out.replace = recorded != plan.remote_files.end() && recorded->second.present;
  return out;
}

std::string parent_or_root(const std::string& remote) { return remote_parent_path(remote).value_or("/"); }

// Whether the folder `path` (at or below the listings' start) is there now.
bool folder_there(RemoteTargets& targets, const std::string& path) {
  RemoteTarget target = targets.find(path);
  return !target.link && !target.file_in_way && target.entry && target.entry->is_directory;
}

// What an upload is about to write to, looked at right before: no link or
// special entry at it or on the way below the plan's remote folder, no
// folder, and the very file the plan recorded (or still none). `there`:
// whether a file is at the path now (the listing's entry, or the server's
// answer for a name the listing lacks).
void check_upload_target(const RemoteTarget& target, bool there, const CodexPlan& plan, const std::string& remote) {
  if (target.link) throw Error("Refusing to write through a remote link: " + *target.link);
  if (target.file_in_way) throw Error("Remote folder on the way is now a file: " + *target.file_in_way);
  if (target.entry && target.entry->is_directory) throw Error("Upload target is now a directory: " + remote);
  auto recorded = plan.remote_files.find(remote);
  if (recorded == plan.remote_files.end()) {
    if (there) {
      throw Error(format_text(
          "{} exists on the server, which was not looked at when the plan was made. Create a new plan while the "
          "hosting is connected.",
          {remote}));
    }
    return;
  }
  if (!recorded->second.present && there) throw Error(appeared_on_server(remote));
  if (recorded->second.present && (!target.entry || listed_file(target.entry) != recorded->second)) {
    throw Error(changed_on_server(remote));
  }
}

// Files of one folder checked together: at most this many are held open
// before they are handed to the queue.
constexpr size_t kUploadBatch = 200;
// A queue that holds this many files not yet sent is waited for before more
// are handed to it, so that the files held open stay well within a
// process's usual limit.
constexpr size_t kQueuedFiles = 400;

// The uploads of one kind (replacing a file the plan saw, or writing a new
// one) of the plan's first phase, in one use of the session and one queue,
// as a window's folder transfer sends its files. First the missing folders
// below the plan's remote folder are made (nothing at or above it: the
// person chose it, and it or a folder above it may be a link); then, a
// folder at a time, the folders from the remote folder down to it are
// listed anew, each file checked against what the plan recorded right
// before it is handed to the queue. Each upload's failure is put in
// `failures`.
void run_upload_kind(App& app, const CodexPlan& plan, const std::vector<std::pair<std::string, std::vector<size_t>>>& folders,
                     bool replace, std::vector<std::optional<std::string>>& failures) {
  std::vector<std::unique_ptr<PreparedUpload>> jobs;
  std::vector<char> sent_actions(plan.actions.size(), 0);
  std::optional<std::string> aborted;
  auto fail = [&](PreparedUpload& job, const std::string& text) {
    // A new file's name that a listing left out (a hidden name) and the
    // upload's own check found taken: it appeared after approval.
    const bool appeared = !job.replace && text == "Destination already exists: " + job.remote;
    if (!failures[job.index]) failures[job.index] = appeared ? appeared_on_server(job.remote) : text;
    job.file.reset();
  };
  auto pending = [&](const PreparedUpload& job) { return !failures[job.index] && !job.sent; };
  // Sent: the local file must still be the planned one.
  auto sent = [&](PreparedUpload& job) {
    job.sent = true;
    sent_actions[job.index] = 1;
    struct stat after {};
    if (::fstat(job.file.get(), &after) != 0 || planned_file(after) != job.planned) {
      failures[job.index] = format_text("Upload source changed while it was sent: {}", {job.local});
    }
    job.file.reset();
  };
  try {
    check_plan_host(app, plan);
    services::sessions::with_remote_endpoint_files(
        services::sessions::open_sessions(app), *plan.hosting_id,
        [&](services::transfer::RemoteFiles& r, const services::sessions::SessionEndpoint& live) {
          // Written only while the session is still connected to the plan's server.
          if (!same_session(plan, live)) throw Error(kOtherServer);
          const std::string start = listing_start(plan);
          // Each folder is listed alone, anew for every look; a hidden name
          // a listing lacks is asked about on its own.
          auto lister = [&r](const std::string& path) { return r.list_folder(path); };
          auto asker = [&r](const std::string& path) { return r.unlisted_entry(path); };
          {
            RemoteTargets ways(lister, start, asker);
            for (const auto& entry : folders) {
              RemoteTarget way;
              try {
                way = ways.find(entry.first);
              } catch (const services::transfer::ExistenceUnknown&) {
                // Its files are refused one by one with the reason.
                continue;
              }
              if (!way.entry && !way.link && !way.file_in_way) r.mkdir_below(start, entry.first);
            }
          }
          std::unique_ptr<services::transfer::FileQueue> queue;
          size_t in_queue = 0;
          // A queue ends at its first failure: the files it did not finish
          // go one by one.
          auto one_by_one = [&] {
            queue.reset();
            in_queue = 0;
            for (auto& job : jobs) {
              if (!job->queued || !pending(*job)) continue;
              try {
                r.upload("/proc/self/fd/" + std::to_string(job->file.get()), job->remote, [](uint64_t, uint64_t) {},
                         nullptr, replace);
                sent(*job);
              } catch (...) {
                fail(*job, current_exception_text());
              }
            }
          };
          for (const auto& [folder, indexes] : folders) {
            for (size_t from = 0; from < indexes.size(); from += kUploadBatch) {
              std::vector<PreparedUpload*> batch;
              for (size_t k = from; k < std::min(indexes.size(), from + kUploadBatch); ++k) {
                try {
                  auto job = std::make_unique<PreparedUpload>(prepare_upload(app, plan, plan.actions[indexes[k]]));
                  job->index = indexes[k];
                  batch.push_back(job.get());
                  jobs.push_back(std::move(job));
                } catch (...) {
                  failures[indexes[k]] = current_exception_text();
                }
              }
              if (batch.empty()) continue;
              RemoteTargets targets(lister, start, asker);
              bool folder_exists = false;
              try {
                folder_exists = folder_there(targets, folder);
              } catch (const services::transfer::ExistenceUnknown&) {
              }
              for (PreparedUpload* job : batch) {
                try {
                  // A server may leave names out of a listing (hidden
                  // files): a name the listing lacks in a folder that is
                  // there is asked about on its own.
                  RemoteTarget target = targets.find(job->remote);
                  const bool plain = !target.link && !target.file_in_way;
                  const bool there = target.entry || (plain && folder_exists && r.exists(job->remote));
                  check_upload_target(target, there, plan, job->remote);
                } catch (...) {
                  fail(*job, current_exception_text());
                }
              }
              // The adapter reads the descriptor that was checked, never the path again.
              for (PreparedUpload* job : batch) {
                if (!pending(*job)) continue;
                if (queue && in_queue >= kQueuedFiles) {
                  try {
                    queue->finish();
                  } catch (const Error&) {
                  }
                  one_by_one();
                }
                if (!queue) queue = r.upload_queue(nullptr, replace);
                services::transfer::QueuedFile q;
                q.from = "/proc/self/fd/" + std::to_string(job->file.get());
                q.to = job->remote;
                q.size = job->planned.size;
                // A new file's name was found free just now.
                q.seen_free = !replace;
                q.progress = [](uint64_t, uint64_t) {};
                q.done = [&sent, &in_queue, job](bool) {
                  --in_queue;
                  sent(*job);
                };
                q.failed = [&fail, &in_queue, job](const Error& e) {
                  --in_queue;
                  fail(*job, e.text());
                };
                job->queued = true;
                ++in_queue;
                try {
                  queue->add(std::move(q));
                } catch (const Error&) {
                  one_by_one();
                }
              }
            }
          }
          try {
            if (queue) queue->finish();
          } catch (const Error&) {
          }
          one_by_one();
        });
  } catch (...) {
    aborted = current_exception_text();
  }
  // What was not sent fails: with its own local fault where it has one, else
  // with what ended the run.
  for (const auto& [folder, indexes] : folders) {
    for (size_t i : indexes) {
      if (failures[i] || sent_actions[i]) continue;
      try {
        prepare_upload(app, plan, plan.actions[i]);
        failures[i] = aborted.value_or("Upload did not finish: " + *plan.actions[i].remote_path);
      } catch (...) {
        failures[i] = current_exception_text();
      }
    }
  }
}

// Every upload of the plan's first phase: those that replace a file the
// plan saw, then the new files, each kind a folder at a time in the order
// the plan first names each folder. Fills `failures` at the uploads'
// places; marks them in `uploads`.
void run_uploads(App& app, const CodexPlan& plan, std::vector<std::optional<std::string>>& failures,
                 std::vector<char>& uploads) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<size_t>> by_folder;
  for (size_t i = 0; i < plan.actions.size(); ++i) {
    const CodexPlanAction& action = plan.actions[i];
    if (delete_path(action) || class_of(action.action_type) != ActionClass::Upload) continue;
    uploads[i] = 1;
    if (!action.remote_path) {
      failures[i] = "Upload action is missing remotePath";
      continue;
    }
    auto [it, added] = by_folder.try_emplace(parent_or_root(*action.remote_path));
    if (added) order.push_back(it->first);
    it->second.push_back(i);
  }
  for (bool replace : {true, false}) {
    std::vector<std::pair<std::string, std::vector<size_t>>> folders;
    for (const auto& folder : order) {
      std::vector<size_t> kind;
      for (size_t i : by_folder[folder]) {
        auto recorded = plan.remote_files.find(*plan.actions[i].remote_path);
        if ((recorded != plan.remote_files.end() && recorded->second.present) == replace) kind.push_back(i);
      }
      if (!kind.empty()) folders.emplace_back(folder, std::move(kind));
    }
    if (!folders.empty()) run_upload_kind(app, plan, folders, replace, failures);
  }
}

// The local file a download would replace is still the one the plan saw (or
// still none).
void check_download_target(const CodexPlan& plan, const std::string& local, const std::string& target) {
  auto recorded = plan.download_targets.find(local);
  if (recorded == plan.download_targets.end()) return;
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw Error(last_os_error_text());
  if (!recorded->second) {
    if (exists) throw Error(format_text("Local file appeared after approval: {}. Create a new plan.", {local}));
    return;
  }
  if (!exists || !S_ISREG(st.st_mode) || planned_file(st) != *recorded->second) {
    throw Error(format_text("Local file changed after approval: {}. Create a new plan.", {local}));
  }
}

void run_download(App& app, const CodexPlan& plan, const CodexPlanAction& action) {
  if (!action.remote_path) throw Error("Download action is missing remotePath");
  if (!action.local_path) throw Error("Download action is missing localPath");
  const std::string& remote = *action.remote_path;
  const std::string& local = *action.local_path;
  std::string target = resolve_allowed_local_path_for_write(app, local);
  check_download_target(plan, local, target);
  auto recorded = plan.remote_files.find(remote);
  auto local_recorded = plan.download_targets.find(local);
  // A file the plan saw here may be replaced; where it saw none, a file that
  // appears meanwhile is never replaced.
  const bool replace = local_recorded == plan.download_targets.end() || local_recorded->second.has_value();
  RemoteTarget source = RemoteTargets(app, *plan.hosting_id, listing_start(plan)).find(remote);
  if (source.link) throw Error("Refusing to read through a remote link: " + *source.link);
  if (!source.entry || source.entry->is_directory) throw Error("Download source is no longer a regular file: " + remote);
  if (recorded != plan.remote_files.end() && listed_file(source.entry) != recorded->second) {
    throw Error(changed_on_server(remote));
  }
  RemoteDownload download;
  download.allow_replace = replace;
  // Once more as the download begins, its session held.
  download.check = [&] { check_download_target(plan, local, target); };
  if (recorded != plan.remote_files.end()) download.expected_size = recorded->second.size;
  download.changed_text = changed_on_server(remote);
  remote_download_file(app, *plan.hosting_id, remote, target, download);
}

}  // namespace

std::optional<std::string> remote_parent_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(path.substr(0, slash));
}

Json execute_plan(App& app, const CodexPlan& plan, bool delete_phase) {
  if (!plan.hosting_id) throw Error("Plan is missing hostingId");
  uint64_t executed = 0, skipped = 0, failed = 0;
  Json errors = Json::array();
  Json notes = Json::array();
  // The uploads go first, a folder at a time; their outcomes are counted
  // below in the plan's order.
  std::vector<std::optional<std::string>> upload_failures(plan.actions.size());
  std::vector<char> uploads(plan.actions.size(), 0);
  if (!delete_phase) run_uploads(app, plan, upload_failures, uploads);
  for (size_t i = 0; i < plan.actions.size(); ++i) {
    const CodexPlanAction& action = plan.actions[i];
    // Only a delete action that names its file waits for the second phase.
    if (delete_path(action).has_value() != delete_phase) continue;
    std::optional<std::string> failure;
    bool skip = false;
    try {
      if (uploads[i]) {
        // Checked and sent with the other files of its folder above.
        if (upload_failures[i]) throw Error(*upload_failures[i]);
      } else {
        check_plan_host(app, plan);
        switch (class_of(action.action_type)) {
          case ActionClass::Upload: break;  // every upload was sent above
          case ActionClass::Download: run_download(app, plan, action); break;
          case ActionClass::Skip: skip = true; break;
          case ActionClass::Delete:
            if (auto note = delete_verified(app, plan, action).note) notes.push_back(redact_text(*note));
            break;
          case ActionClass::Unsupported: throw Error("Unsupported prepared action: " + action.action_type);
        }
      }
    } catch (...) {
      failure = current_exception_text();
    }
    if (!failure && skip) {
      ++skipped;
      continue;
    }
    if (!failure) {
      ++executed;
      audit(kActionTool, true, std::nullopt);
      continue;
    }
    ++failed;
    audit(kActionTool, false, failure);
    Json entry = Json::object();
    entry["actionType"] = action.action_type;
    entry["error"] = redact_text(*failure);
    entry["localPath"] = text_or_null(action.local_path);
    entry["remotePath"] = text_or_null(action.remote_path);
    errors.push_back(std::move(entry));
    if (delete_phase) break;
  }
  Json out = Json::object();
  out["changeReport"] = change_report_from_plan(plan, true);
  out["errors"] = std::move(errors);
  out["executed"] = true;
  out["executedActions"] = executed;
  out["failedActions"] = failed;
  // A delete whose file reached the Trash but left its empty claim folder
  // behind counts as done; what is left is said here.
  if (!notes.empty()) out["notes"] = std::move(notes);
  out["planId"] = plan.id;
  out["skippedActions"] = skipped;
  out["status"] = failed == 0 ? "done" : "partial";
  return out;
}

Json finish_approved_transfers(CodexBridgeState& state, CodexPlan plan, Json result,
                               CodexBridgeState::Clock::time_point now) {
  if (result["status"] != "done" || result["failedActions"] != 0 || plan.delete_guards.empty()) return result;
  const std::vector<std::string> delete_paths = collect_delete_paths(plan.actions);
  result["deletePaths"] = delete_paths;
  // The names to delete that a person could take for one another.
  result["deleteRisks"] = lookalike_risks(last_names(delete_paths), {});
  result["deleteSide"] = plan.kind == kSyncRemoteToLocal ? "local" : "remote";
  result["hostingAddress"] =
      plan.session ? Json(services::sessions::endpoint_address(*plan.session)) : Json(nullptr);
  result["hostingId"] = text_or_null(plan.hosting_id);
  result["hostingName"] = text_or_null(plan.hosting_name);
  try {
    result["deleteApprovalId"] = state.store_deletion_approval_at(std::move(plan), now);
    result["status"] = "requiresDeleteConfirmation";
  } catch (const Error& e) {
    // The transfers are done but the deletes cannot wait for their approval:
    // say so instead of dropping them, so the user knows they did not run.
    std::string text = "Delete approval could not be stored: " + e.text();
    audit(kActionTool, false, text);
    result["deleteApprovalError"] = text;
    result["status"] = "partial";
  }
  return key_sorted(result);
}

Json codex_execute_pending_plan(App& app, const std::string& plan_id, bool dismiss) {
  return codex_execute_pending_plan_at(app, plan_id, dismiss, CodexBridgeState::Clock::now());
}

Json codex_execute_pending_plan_at(App& app, const std::string& plan_id, bool dismiss,
                                   CodexBridgeState::Clock::time_point now) {
  const auto started = CodexBridgeState::Clock::now();
  auto& state = app.state<CodexBridgeState>();
  if (dismiss) {
    (void)state.take_deletion_approval_at(plan_id, now);
    Json out = Json::object();
    out["errors"] = Json::array();
    out["executedActions"] = 0;
    out["failedActions"] = 0;
    out["status"] = "cancelled";
    return out;
  }
  if (std::optional<CodexPlan> approved = state.take_deletion_approval_at(plan_id, now)) {
    check_plan_host(app, *approved);
    for (const CodexPlanAction& action : approved->actions) {
      std::optional<std::string> path = delete_path(action);
      if (!path) continue;
      auto guard = approved->delete_guards.find(*path);
      if (guard == approved->delete_guards.end()) throw Error("Missing deletion evidence");
      bool local = action.action_type == "deleteLocalFile";
      if (guarded_version(app, *approved, guard->second.relative_path, local) != guard->second.version) {
        throw Error(format_text("File changed since approval was requested: {}. Create a new plan.", {*path}));
      }
    }
    return execute_plan(app, *approved, true);
  }
  std::optional<CodexPlan> plan = state.take_pending_plan(plan_id);
  if (!plan) throw Error("Plan or approval not found, expired or already used");
  check_plan_host(app, *plan);
  Json result = execute_plan(app, *plan, false);
  // The approval's lifetime counts from the end of the first phase.
  auto finished = now + (CodexBridgeState::Clock::now() - started);
  return finish_approved_transfers(state, std::move(*plan), std::move(result), finished);
}

}  // namespace quarn::commands::codex
