// The coding agent's tools without the server: the local path policy, each
// route's argument checks in order, local listings and previews, transfers,
// the secret scan, project analysis, and build requests that run only once
// the user confirms them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>

#include "app/command_table.h"
#include "commands/codex/inspect.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/project.h"
#include "commands/codex/secret_scan.h"
#include "commands/codex/state.h"
#include "commands/codex/tools.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "models/transfer.h"
#include "platform/process.h"
#include "services/sessions/bunny_storage_state.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "support/codex_test.h"  // last: the names used unqualified
#include "support/event_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kNoContext =
    "No active Quarn local context is available. Open the target folder in a Quarn local panel first.";
constexpr const char* kOutside = "Local path is outside the active Quarn local context";
const std::string kNoEntry = "No such file or directory (os error 2)";

// An application with the states the tools use, its data folder and a
// project tree in a fresh temporary folder:
//   site/ a.txt sub/ out -> outside/ dangling -> missing
//   site-old/x   outside/secret.txt   env1/e.txt   siteLink -> site
class CodexTools : public ::testing::Test {
 protected:
  CodexTools() {
    manage_codex_states(app_, {});
    app_.add_sink(events_);
    t_ = fs::canonical(tmp_.path()) / "t";
    fs::create_directories(t_ / "site" / "sub");
    fs::create_directories(t_ / "site-old");
    fs::create_directories(t_ / "outside");
    fs::create_directories(t_ / "env1");
    write_file(t_ / "site" / "a.txt", "alpha\n");
    write_file(t_ / "site-old" / "x", "x");
    write_file(t_ / "outside" / "secret.txt", "s");
    write_file(t_ / "env1" / "e.txt", "e");
    fs::create_directory_symlink(t_ / "outside", t_ / "site" / "out");
    fs::create_symlink(t_ / "missing", t_ / "site" / "dangling");
    fs::create_directory_symlink(t_ / "site", t_ / "siteLink");
  }
  ~CodexTools() override { app_.remove_sink(events_); }

  std::string p(const std::string& rel) const { return (t_ / rel).string(); }
  void set_roots(std::vector<std::string> roots) {
    CodexActiveContext context;
    context.local_roots = std::move(roots);
    state().replace_active_context(std::move(context));
  }
  CodexBridgeState& state() { return app_.state<CodexBridgeState>(); }
  Json tool(const std::string& name, const Json& args) { return handle_bridge_tool(app_, name, args); }
  std::string tool_error(const std::string& name, const Json& args) {
    return error_of([&] { tool(name, args); });
  }
  Outcome command(const std::string& name, const Json& args) {
    CommandContext ctx{app_, nullptr};
    return run_handler(*table_.find(name), args, ctx);
  }

  TempDir tmp_;
  ScopedEnv env_{[this] {
    auto values = data_home_in(tmp_);
    values[kAllowedRootsVariable] = std::nullopt;
    return values;
  }()};
  fs::path t_;
  App app_;
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
  CommandTable table_ = build_command_table();
};

std::string resolved_or_error(const std::function<std::string()>& fn) {
  try {
    return fn();
  } catch (const Error& e) {
    return "error: " + e.text();
  }
}

}  // namespace

// --- Local path policy ----------------------------------------------------------------------

TEST_F(CodexTools, ReadPathsResolveInsideTheRootsOnly) {
  // A context root given through a link, and the variable with two empty
  // pieces and a missing folder.
  set_roots({p("siteLink"), p("missing")});
  ScopedEnv extra({{kAllowedRootsVariable, "::" + p("gone") + ":" + p("env1")}});
  EXPECT_EQ(allowed_local_roots(app_), (std::vector<std::string>{p("env1"), p("site")}));

  struct Case {
    std::string path;
    std::string expected;  // the canonical path, or "error: ..."
  } cases[] = {
      {p("site"), p("site")},
      {p("site/a.txt"), p("site/a.txt")},
      {p("site//a.txt"), p("site/a.txt")},
      {p("site/./sub/../a.txt"), p("site/a.txt")},
      {p("siteLink/a.txt"), p("site/a.txt")},
      {p("env1/e.txt"), p("env1/e.txt")},
      {p("site-old/x"), std::string("error: ") + kOutside},
      {p("site/../site-old/x"), std::string("error: ") + kOutside},
      {p("site/out/secret.txt"), std::string("error: ") + kOutside},
      {p("site/out/../outside/secret.txt"), std::string("error: ") + kOutside},
      {p("site/missing.txt"), "error: Resolve local path failed: " + kNoEntry},
      {p("site/dangling"), std::string("error: ") + kOutside},  // it leads outside
      {p("site/a.txt") + std::string(1, '\0') + "/../../../outside", "error: Resolve local path failed: "
                                                                       "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved_or_error([&] { return resolve_allowed_local_path(app_, c.path); }), c.expected) << c.path;
  }

  // Without context and variable nothing is allowed, whether it exists or
  // not.
  set_roots({});
  ScopedEnv none({{kAllowedRootsVariable, std::nullopt}});
  EXPECT_TRUE(allowed_local_roots(app_).empty());
  EXPECT_EQ(error_of([&] { resolve_allowed_local_path(app_, p("site/a.txt")); }), kNoContext);
  EXPECT_EQ(error_of([&] { resolve_allowed_local_path(app_, p("site/nope")); }), kNoContext);
  EXPECT_EQ(error_of([&] { resolve_allowed_local_path_for_write(app_, p("site/new.txt")); }),
            "Local write path is outside the active Quarn local context");
}

TEST_F(CodexTools, WritePathsNeverGoThroughLinksOrOutOfTheRoots) {
  set_roots({p("site")});
  fs::create_symlink(p("site/a.txt"), p("site/link.txt"));
  const std::string relative = fs::relative(p("site/a.txt"), fs::current_path()).string();
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {p("site/a.txt"), p("site/a.txt")},
      {p("site//./a.txt"), p("site/a.txt")},
      {p("site/new.txt"), p("site/new.txt")},
      {p("site/new/deeper/new.txt"), p("site/new/deeper/new.txt")},
      {p("site/a.txt/under-a-file"), p("site/a.txt/under-a-file")},
      {p("site/sub"), "error: Expected a regular download target: " + p("site/sub")},
      {p("site/link.txt"), "error: Refusing to write through a link: " + p("site/link.txt")},
      {p("siteLink/a.txt"), "error: Refusing to write through a link: " + p("siteLink/a.txt")},
      {p("site/sub/../a.txt"), "error: Local write path must be an absolute path without parent traversal"},
      {relative, "error: Local write path must be an absolute path without parent traversal"},
      {p("site/dangling"), "error: Local write path is outside the active Quarn local context"},
      {p("site/sub/../new.txt"), "error: Local write path must be an absolute path without parent traversal"},
      {"site/new.txt", "error: Local write path must be an absolute path without parent traversal"},
      {p("siteLink/new.txt"), "error: Refusing to write through a linked parent: " + p("siteLink")},
      {p("site/out/new.txt"), "error: Local write path is outside the active Quarn local context"},
      {p("site-old/new.txt"), "error: Local write path is outside the active Quarn local context"},
      {p("site-old/x"), "error: Local write path is outside the active Quarn local context"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved_or_error([&] { return resolve_allowed_local_path_for_write(app_, c.path); }), c.expected)
        << c.path;
  }
}

// Outside its roots the agent learns nothing of the disk: a path there is
// refused with the same text whether it names a file, a folder or nothing,
// however it is written, by every tool that takes a local path.
TEST_F(CodexTools, PathsOutsideTheRootsAreRefusedAlikeWhetherOrNotTheyExist) {
  set_roots({p("site")});
  const std::string cwd_relative = fs::relative(p("outside/secret.txt"), fs::current_path()).string();
  const std::vector<std::string> outside = {
      p("outside/secret.txt"),         p("outside/nothing.txt"),  p("outside"),
      p("no-such-folder/x"),           p("site/../outside/secret.txt"), p("site/../outside/nothing.txt"),
      p("site/out/secret.txt"),        p("site/out/nothing.txt"),  p("site/dangling"),
      p("site/sub/../../outside"),     cwd_relative,               cwd_relative + "-missing",
      "/etc/passwd",                   "/etc/no-such-file-here",
  };
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"quarn_list_local", "path"},       {"quarn_read_text_file_preview", "path"},
      {"quarn_scan_for_secrets", "path"}, {"quarn_analyze_project", "path"},
      {"quarn_detect_build_output", "path"},
  };
  for (const auto& [tool_name, key] : tools) {
    for (const auto& path : outside) {
      EXPECT_EQ(tool_error(tool_name, {{key, path}}), kOutside) << tool_name << " " << path;
    }
  }
  for (const auto& path : outside) {
    EXPECT_EQ(tool_error("quarn_run_build_command", {{"command", "npm run build"}, {"workingDir", path}}), kOutside)
        << path;
  }
  for (const std::string& path : {p("outside/secret.txt"), p("outside/nothing.txt"), p("outside"),
                                  p("no-such-folder/x"), p("site/out/secret.txt"), p("site/out/nothing.txt"),
                                  p("site/dangling"), std::string("/etc/passwd"), std::string("/etc/nothing")}) {
    EXPECT_EQ(resolved_or_error([&] { return resolve_allowed_local_path_for_write(app_, path); }),
              "error: Local write path is outside the active Quarn local context")
        << path;
  }
}

TEST_F(CodexTools, RemoteRelativePathsMapOnlyBelowTheBase) {
  const std::string refused = "error: Remote relative path cannot be mapped safely to a local path";
  struct Case {
    std::string base, relative, expected;
  } cases[] = {
      {p("siteLink"), "a/b.txt", p("site") + "/a/b.txt"},
      {p("site"), "./a", p("site") + "/./a"},
      {p("site"), "../x", refused},
      {p("site"), "a/../../x", refused},
      {p("site"), "/etc/passwd", refused},
      {p("gone"), "a", "error: Resolve local base failed: " + kNoEntry},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved_or_error([&] { return safe_join_local_path(c.base, c.relative); }), c.expected)
        << c.base << " + " << c.relative;
  }
  EXPECT_TRUE(path_is_inside("/srv/site/x", "/srv/site"));
  EXPECT_FALSE(path_is_inside("/srv/site-old/x", "/srv/site"));
}

// --- The route table ------------------------------------------------------------------------

TEST_F(CodexTools, EveryRouteChecksItsArgumentsInOrder) {
  set_roots({p("site")});
  const std::string refusal =
      "Direct mutation endpoints require a confirmed plan. Use create_*_plan then execute_plan.";
  const Json missing_local = p("site/missing");
  struct Case {
    const char* route;
    Json args;
    std::string error;
  } cases[] = {
      {"Quarn_get_status", Json::object(), "Unknown Quarn bridge tool: Quarn_get_status"},
      {"quarn_get_status ", Json::object(), "Unknown Quarn bridge tool: quarn_get_status "},
      {"quarn_", Json::object(), "Unknown Quarn bridge tool: quarn_"},
      {"quarn_list_local", Json::object(), "Missing `path`"},
      {"quarn_list_local", Json::array({p("site")}), "Missing `path`"},
      {"quarn_list_local", {{"path", 5}}, "Missing `path`"},
      {"quarn_list_local", {{"path", p("site-old")}}, kOutside},
      {"quarn_list_remote", {{"path", "/"}}, "Missing `hostingId`"},
      {"quarn_list_remote", {{"hostingId", "h"}}, "Missing `path`"},
      {"quarn_list_remote", {{"hostingId", "h"}, {"path", "/"}}, "Hosting profile not found"},
      {"quarn_read_text_file_preview", {{"maxBytes", 5}}, "Missing `path`"},
      {"quarn_read_text_file_preview", {{"path", p("site/out/secret.txt")}}, kOutside},
      {"quarn_compare_paths", {{"remotePath", "/"}, {"hostingId", "h"}}, "Missing `localPath`"},
      {"quarn_compare_paths", {{"localPath", "x"}, {"hostingId", "h"}}, "Missing `remotePath`"},
      {"quarn_compare_paths", {{"localPath", "x"}, {"remotePath", "/"}}, "Missing `hostingId`"},
      {"quarn_compare_paths", {{"localPath", missing_local}, {"remotePath", "/"}, {"hostingId", "h"}},
       "Resolve local path failed: " + kNoEntry},
      {"quarn_compare_paths", {{"localPath", p("site")}, {"remotePath", "/"}, {"hostingId", "h"}},
       "Hosting profile not found"},
      {"quarn_create_upload_plan", {{"remotePath", "/"}}, "Missing `localPath`"},
      {"quarn_create_upload_plan", {{"localPath", p("site")}}, "Missing `remotePath`"},
      {"quarn_create_upload_plan", {{"localPath", p("site-old")}, {"remotePath", "/"}}, kOutside},
      {"quarn_create_upload_plan", {{"localPath", p("site")}, {"remotePath", "/"}, {"hostingId", "h"}},
       "Hosting profile not found"},
      {"quarn_create_sync_plan", {{"remotePath", "/"}, {"hostingId", "h"}}, "Missing `localPath`"},
      {"quarn_create_sync_plan", {{"localPath", "l"}, {"hostingId", "h"}}, "Missing `remotePath`"},
      {"quarn_create_sync_plan", {{"localPath", "l"}, {"remotePath", "/"}, {"hostingId", 1}}, "Missing `hostingId`"},
      {"quarn_create_sync_plan", {{"localPath", "l"}, {"remotePath", "/"}, {"hostingId", "h"}},
       "Inspect sync root: " + kNoEntry},
      {"quarn_execute_plan", Json::object(), "Missing `planId`"},
      {"quarn_execute_plan", {{"planId", "p1"}}, "No prepared plan with this ID"},
      {"quarn_cancel_transfer", {{"transferId", 7}}, "Missing `transferId`"},
      {"quarn_get_change_report", Json::object(), "Provide `plan` or `transferId` for change report."},
      {"quarn_get_change_report", {{"transferId", 5}}, "Provide `plan` or `transferId` for change report."},
      {"quarn_get_change_report", {{"plan", nullptr}, {"transferId", "t"}},
       "invalid type: null, expected struct CodexPlan"},
      {"quarn_analyze_project", Json::object(), "Missing `path`"},
      {"quarn_analyze_project", {{"path", p("outside")}}, kOutside},
      {"quarn_detect_build_output", Json::object(), "Missing `path`"},
      {"quarn_scan_for_secrets", Json::object(), "Missing `path`"},
      {"quarn_scan_for_secrets", {{"path", p("siteLink/out")}}, kOutside},
      {"quarn_run_build_command", {{"workingDir", p("site")}}, "Missing `command`"},
      {"quarn_run_build_command", {{"command", "npm run build"}}, "Missing `workingDir`"},
      {"quarn_run_build_command", {{"command", "npm run build"}, {"workingDir", 5}, {"path", p("site")}},
       "Missing `workingDir`"},
      {"quarn_run_build_command", {{"command", "rm -rf /"}, {"workingDir", p("outside")}}, kOutside},
      {"quarn_run_build_command", {{"command", "rm -rf /"}, {"path", p("site")}},
       "Build command is not on the Quarn allowlist"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_error(c.route, c.args), c.error) << c.route << " " << c.args.dump();
  }
  for (const char* route : {"quarn_upload_file", "quarn_upload_dir", "quarn_download_file", "quarn_download_dir",
                            "quarn_rename", "quarn_delete", "quarn_mkdir"}) {
    EXPECT_EQ(tool_error(route, {{"path", p("site/a.txt")}, {"hostingId", "h"}, {"remotePath", "/a.txt"}}), refusal)
        << route;
  }
  EXPECT_TRUE(fs::exists(p("site/a.txt")));
  EXPECT_TRUE(events_->events().empty()) << "no refused or failed route tells the interface anything";
}

TEST_F(CodexTools, ConstantAndContextRoutes) {
  const Json status = tool("status", Json::object());
  EXPECT_EQ(status, tool("quarn_get_status", Json::array()));
  EXPECT_EQ(status.dump(),
            R"({"bind":"127.0.0.1","name":"Quarn Codex bridge","ok":true,"requiresToken":true,"secretsExposed":false})");

  Json context = tool("quarn_get_active_context", Json::object());
  EXPECT_EQ(context["activeContext"].dump(),
            R"({"activeLocalPath":null,"activeRemotePath":null,"activeHostingId":null,"localRoots":[]})");
  EXPECT_EQ(context["note"],
            "Bridge local file access is limited to the active Quarn local panel roots. Credentials are never included.");
  EXPECT_EQ(tool("quarn_list_hostings", Json::object()).dump(), R"({"hostings":[]})");

  EXPECT_EQ(tool("quarn_explain_build_error", {{"log", "step 1\r\nTOKEN = abc\n"}})["maskedLog"],
            "step 1\nTOKEN=[masked]");
  Json explained = tool("quarn_explain_build_error", {{"log", 12}});
  EXPECT_EQ(explained["maskedLog"], nullptr);
  EXPECT_EQ(explained["explanation"],
            "Provide the build log in the request body under `log`; Quarn will return a masked summary.");
}

// --- Listing, preview, comparison, times ---------------------------------------------------

TEST_F(CodexTools, LocalListingShowsLinksAsThemselvesAndTimesAsSeconds) {
  set_roots({p("site")});
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p("site/a.txt").c_str(), times, 0), 0);
  write_file(t_ / "site" / "old.txt", "1");
  struct timespec before_epoch[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p("site/old.txt").c_str(), before_epoch, 0), 0);
  write_file(t_ / "site" / "bad\xFFname", "");

  Json listed = tool("quarn_list_local", {{"path", p("siteLink")}});
  EXPECT_EQ(listed["path"], p("site"));
  std::map<std::string, Json> rows;
  for (const auto& row : listed["items"]) rows[row["name"].get<std::string>()] = row;
  ASSERT_EQ(rows.size(), 6u) << listed.dump();
  EXPECT_EQ(rows["a.txt"].dump(), R"({"name":"a.txt","size":6,"modified":"1000000000","isDirectory":false})");
  EXPECT_EQ(rows["old.txt"]["modified"], "\xE2\x80\x94");
  EXPECT_EQ(rows["sub"]["isDirectory"], true);
  EXPECT_EQ(rows["sub"]["size"], 0);
  EXPECT_EQ(rows["out"]["isDirectory"], false) << "a link to a folder is listed as a link";
  EXPECT_EQ(rows["dangling"]["isDirectory"], false);
  EXPECT_TRUE(rows.count("bad\xEF\xBF\xBDname"));

  EXPECT_EQ(tool_error("quarn_list_local", {{"path", p("site/a.txt")}}),
            "Read local directory failed: Not a directory (os error 20)");
}

TEST_F(CodexTools, PreviewIsBoundedMaskedAndNeverWaitsOnAPipe) {
  set_roots({p("site")});
  // 131071 ASCII bytes, then a two-byte character that the cap cuts.
  std::string big = "api_key = hunter2\n" + std::string(131071 - 18, 'x') + "\xC3\xA9" + std::string(1000, 'y');
  write_file(t_ / "site" / "big.txt", big);
  auto preview = [&](const Json& max) {
    Json args = {{"path", p("site/big.txt")}};
    if (!max.is_null()) args["maxBytes"] = max;
    return tool("quarn_read_text_file_preview", args)["preview"].get<std::string>();
  };
  const std::string masked_head = "api_key=[masked]\n";
  for (const Json& ignored : {Json(nullptr), Json(-1), Json(2.5), Json("10"), Json(true)}) {
    EXPECT_EQ(preview(ignored).size(), 80000u - 18 + masked_head.size()) << ignored.dump();
  }
  EXPECT_EQ(preview(0), "");
  EXPECT_EQ(preview(20), "api_key=[masked]\nxx");
  std::string capped = preview(1000000);
  ASSERT_EQ(capped.size(), 131072u - 18 + masked_head.size() - 1 + 3);
  EXPECT_EQ(capped.substr(0, masked_head.size()), masked_head);
  EXPECT_EQ(capped.substr(capped.size() - 4), "x\xEF\xBF\xBD") << "the cut character becomes U+FFFD";

  EXPECT_EQ(tool_error("quarn_read_text_file_preview", {{"path", p("site/sub")}}),
            "Read preview failed: Is a directory (os error 21)");
  // A pipe nobody writes to is refused at once, without opening it for a
  // read that would wait.
  ASSERT_EQ(::mkfifo(p("site/pipe").c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] {
    return tool_error("quarn_read_text_file_preview", {{"path", p("site/pipe")}});
  });
  if (answer.wait_for(20s) != std::future_status::ready) {
    int fd = ::open(p("site/pipe").c_str(), O_WRONLY);  // let the stuck reader go
    ::close(fd);
    FAIL() << "the preview waited on the pipe";
  }
  EXPECT_EQ(answer.get(), "Read preview failed: Not a regular file");
}

TEST(CodexInspect, CompareNamesAndParseTimes) {
  auto rows = [](std::vector<std::pair<std::string, bool>> items) {
    std::vector<models::FileItem> out;
    for (auto& [name, dir] : items) {
      models::FileItem row;
      row.name = name;
      row.is_directory = dir;
      out.push_back(row);
    }
    return out;
  };
  EXPECT_EQ(compare_metadata(rows({{"a", false}, {"b", false}, {"b", false}, {"d", false}}),
                             rows({{"b", true}, {"c", false}, {"D", false}}))
                .dump(),
            R"({"common":["b"],"new":["a","d"],"remoteOnly":["D","c"]})");

  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1700000000", 1700000000},
      {"+5", 5},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {" 1700000000", std::nullopt},
      {"1700000000 ", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"\xE2\x80\x94", std::nullopt},
      {"2023-11-14 22:13", 1700000000 - 20},
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2023-11-14T23:13:20+01:00", 1700000000},
      {"2023-11-14T22:13:20.75-00:30", 1700000000 + 1800},
      {"2023-02-30 10:00", std::nullopt},
      {"2023-11-14T22:13:20", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_modified_time(c.text), c.seconds) << c.text;
}

TEST_F(CodexTools, TransfersCanBeReadCancelledAndReported) {
  auto& registry = app_.state<models::TransferRegistry>();
  auto& cancellation = app_.state<models::CancellationState>();
  auto progress = [](const char* id, const char* name, models::TransferStatus status, uint64_t done, uint64_t total) {
    models::TransferProgress p;
    p.transfer_id = id;
    p.file_name = name;
    p.status = status;
    p.bytes_transferred = done;
    p.total_bytes = total;
    return p;
  };
  models::TransferProgress first = progress("t1", "a.bin", models::TransferStatus::Transferring, 40, 100);
  models::TransferProgress second = progress("t2", "b.bin", models::TransferStatus::Done, 7, 7);
  second.completed_files = 1;
  second.total_files = 1;
  registry.record(first);
  registry.record(second);

  Json all = tool("quarn_get_transfer_status", {{"transferId", 12}});
  ASSERT_EQ(all["transfers"].size(), 2u);
  EXPECT_EQ(all["transfers"][0]["transferId"], "t2") << "newest first";
  EXPECT_EQ(tool("quarn_get_transfer_status", {{"transferId", "nope"}}).dump(), R"({"transfer":null})");

  {
    auto running = cancellation.track("t1");
    for (int round = 0; round < 2; ++round) {
      Json answer = tool("quarn_cancel_transfer", {{"transferId", "t1"}});
      EXPECT_EQ(answer["cancelled"], true);
      EXPECT_EQ(answer["transfer"]["status"], "cancelled");
      EXPECT_EQ(answer["transferId"], "t1");
    }
    EXPECT_TRUE(running.is_cancelled());
    EXPECT_EQ(tool("quarn_get_transfer_status", {{"transferId", "t1"}})["transfer"]["status"], "cancelled");
  }
  Json finished = tool("quarn_cancel_transfer", {{"transferId", "t2"}});
  EXPECT_EQ(finished["cancelled"], false);
  EXPECT_EQ(finished["transfer"]["status"], "done") << "a finished transfer keeps its record";
  EXPECT_EQ(tool("quarn_cancel_transfer", {{"transferId", "zz"}})["transfer"], nullptr);

  EXPECT_EQ(tool("quarn_get_change_report", {{"transferId", "t2"}}).dump(),
            R"({"bytesTransferred":7,"completedFiles":1,"fileName":"b.bin","rollbackRecommendation":)"
            R"("Review uploaded paths and keep a backup before deleting remote files.","status":"done",)"
            R"("totalBytes":7,"totalFiles":1,"transferId":"t2"})");
  EXPECT_EQ(tool("quarn_get_change_report", {{"transferId", "zz"}}).dump(), R"({"error":"Transfer not found"})");
  struct Advice {
    models::TransferStatus status;
    const char* text;
  } advice[] = {
      {models::TransferStatus::Cancelled, "Retry only failed or incomplete files after refreshing both panels."},
      {models::TransferStatus::Error, "Retry only failed or incomplete files after refreshing both panels."},
      {models::TransferStatus::Skipped, "Wait for transfer completion before preparing rollback steps."},
      {models::TransferStatus::Pending, "Wait for transfer completion before preparing rollback steps."},
  };
  for (const auto& a : advice) {
    first.status = a.status;
    registry.record(first);
    Json report = tool("quarn_get_change_report", {{"transferId", "t1"}});
    EXPECT_EQ(report["rollbackRecommendation"], a.text);
    EXPECT_EQ(report["completedFiles"], nullptr);
  }
}

// --- Secret scan ----------------------------------------------------------------------------

TEST_F(CodexTools, SecretScanFindsMaskedLinesWithinItsLimits) {
  set_roots({p("site")});
  const fs::path proj = t_ / "site" / "proj";
  fs::create_directories(proj / "src");
  write_file(proj / ".env", "DB_PASSWORD=hunter2\r\nPLAIN=value\n\n");
  write_file(proj / ".env.production", "HOST=example\n");
  write_file(proj / "prod.env", "HOST=example\n");
  write_file(proj / "src" / "main.py", "import os\nGITHUB_TOKEN = 'abc'\nuse_tokenizer()\nmy secret plan");
  write_file(proj / "src" / "late.txt", std::string(kScanByteLimit, '.') + "\npassword=late\n");
  for (const char* skipped : {"node_modules", "dist", "build", ".git", ".next", "target", ".cache"}) {
    fs::create_directories(proj / skipped);
    write_file(proj / skipped / "leak.txt", "password=1");
  }
  write_file(proj / "src" / "build", "password=1");  // a file with a skipped name
  fs::create_symlink(proj / "src" / "main.py", proj / "linked.py");
  ASSERT_EQ(::mkfifo((proj / "pipe").c_str(), 0600), 0);

  auto scan = std::async(std::launch::async, [&] { return tool("quarn_scan_for_secrets", {{"path", p("siteLink/proj")}}); });
  if (scan.wait_for(20s) != std::future_status::ready) {
    ::close(::open((proj / "pipe").c_str(), O_WRONLY));
    FAIL() << "the scan waited on the pipe";
  }
  Json result = scan.get();
  EXPECT_EQ(result["path"], proj.string());
  EXPECT_EQ(finding_rows(result, proj), (std::set<std::string>{
                                            ".env:1:DB_PASSWORD=[masked]",
                                            ".env:2:PLAIN=[masked]",
                                            ".env:3:",
                                            ".env.production:1:HOST=[masked]",
                                            "prod.env:1:HOST=[masked]",
                                            "src/main.py:2:GITHUB_TOKEN=[masked]",
                                            "src/main.py:3:[masked secret-like line]",  // the words mask the line
                                            "src/main.py:4:[masked secret-like line]",
                                        }));

  // A single path is read whatever its name; a folder with a skipped name
  // gives nothing.
  Json single = tool("quarn_scan_for_secrets", {{"path", p("site/proj/src/build")}});
  ASSERT_EQ(single["findings"].size(), 1u);
  EXPECT_EQ(single["findings"][0]["preview"], "password=[masked]");
  EXPECT_EQ(tool("quarn_scan_for_secrets", {{"path", p("site/proj/dist")}})["findings"], Json::array());
  EXPECT_EQ(tool("quarn_scan_for_secrets", {{"path", p("site/proj/pipe")}})["findings"], Json::array());
  EXPECT_TRUE(should_skip_secret_scan_entry("/a/node_modules"));
  EXPECT_FALSE(should_skip_secret_scan_entry("/a/Build"));
  EXPECT_FALSE(should_skip_secret_scan_entry("/"));
}

TEST_F(CodexTools, SecretScanReadsAtMostFiveHundredFilesInWalkOrder) {
  set_roots({p("site")});
  const fs::path many = t_ / "site" / "many";
  for (int folder = 0; folder < 6; ++folder) {
    fs::create_directories(many / std::to_string(folder));
    for (int i = 0; i < 100; ++i) write_file(many / std::to_string(folder) / std::to_string(i), "token\n");
  }
  Json findings = tool("quarn_scan_for_secrets", {{"path", many.string()}})["findings"];
  ASSERT_EQ(findings.size(), kScanFileLimit);
  // Whole folders come one after the other: five of the six are read.
  std::set<std::string> folders;
  for (const auto& f : findings) folders.insert(fs::path(f["path"].get<std::string>()).parent_path().string());
  EXPECT_EQ(folders.size(), 5u);
}

// --- Project analysis -----------------------------------------------------------------------

TEST_F(CodexTools, ProjectKindsOutputsAndRiskHints) {
  set_roots({p("site")});
  struct Case {
    std::vector<const char*> files;
    const char* type;
    const char* command;
  } cases[] = {
      {{"package.json", "vite.config.ts"}, "vite", "npm run build"},
      {{"next.config.mjs", "vite.config.js", "Cargo.toml"}, "next", "npm run build"},
      {{"pyproject.toml", "package.json"}, "python", "python -m build"},
      {{"Cargo.toml", "composer.json"}, "rust", "cargo build --release"},
      {{"composer.json", "package.json"}, "php-composer", "composer install --no-dev --optimize-autoloader"},
      {{"package.json"}, "node", "npm run build"},
      {{"README.md"}, "static-or-unknown", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path dir = t_ / "site" / ("kind" + std::to_string(n++));
    fs::create_directories(dir);
    for (const char* f : c.files) write_file(dir / f, "{}");
    Json analysis = tool("quarn_analyze_project", {{"path", dir.string()}});
    EXPECT_EQ(analysis["projectType"], c.type) << dir;
    EXPECT_EQ(analysis["suggestedBuildCommand"], c.command) << dir;
  }

  const fs::path proj = t_ / "site" / "proj";
  fs::create_directories(proj / ".git");
  fs::create_directories(proj / ".output" / "public");
  fs::create_directories(proj / "target" / "release");
  write_file(proj / "dist", "a file counts too");
  write_file(proj / ".env", "");
  Json analysis = tool("quarn_analyze_project", {{"path", p("siteLink/proj")}});
  EXPECT_EQ(analysis["path"], proj.string());
  EXPECT_EQ(analysis["riskHints"].dump(), R"(["Review `.env` before upload.","Review `.git` before upload."])");
  const std::string d = proj.string();
  EXPECT_EQ(analysis["buildOutput"].dump(),
            R"({"matches":[{"candidate":"dist","path":")" + d + R"(/dist"},)" +
                R"({"candidate":".output/public","path":")" + d + R"(/.output/public"},)" +
                R"({"candidate":"target/release","path":")" + d + R"(/target/release"}]})");
  EXPECT_EQ(tool("quarn_detect_build_output", {{"path", proj.string()}}), analysis["buildOutput"]);

  struct Risk {
    const char* path;
    bool risky;
  } risks[] = {
      {"assets/app.JS.MAP", true},     {"logs/Debug.LOG", true},      {"config/.env.production", true},
      {"lib/node_modules/x.js", true}, {"a/.git/config", true},       {".git/config", false},
      {"env/settings.json", false},    {"src/main.js", false},
  };
  for (const auto& r : risks) EXPECT_EQ(is_risky_deploy_path(r.path), r.risky) << r.path;
}

TEST(CodexBuildCommands, OnlyTheListedLinesPass) {
  struct Case {
    const char* line;
    bool accepted;
  } cases[] = {
      {"npm run build", true},
      {"  npm \t run\u3000build \n", true},
      {"pnpm run build", true},
      {"yarn build", true},
      {"cargo build --release", true},
      {"python -m build", true},
      {"python3 -m build", true},
      {"composer install --no-dev --optimize-autoloader", true},
      {"npm run build --verbose", false},
      {"npm run build && rm -rf /", false},
      {"npm run build;rm -rf /", false},
      {"NPM run build", false},
      {"npm run", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_build_command(c.line).has_value(), c.accepted) << c.line;
    EXPECT_EQ(error_of([&] { validate_build_command(c.line); }),
              c.accepted ? "(no error)" : "Build command is not on the Quarn allowlist")
        << c.line;
  }
  auto parsed = parse_build_command("composer install  --no-dev --optimize-autoloader");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->program, "composer");
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"install", "--no-dev", "--optimize-autoloader"}));
}

// --- Build requests -------------------------------------------------------------------------

namespace {

// A stand-in `npm` on PATH that runs the project's own fake-build.sh, so
// each test decides what the build does.
class CodexBuilds : public CodexTools {
 protected:
  CodexBuilds() {
    fs::create_directories(bin_);
    write_file(bin_ / "npm", "#!/bin/sh\nexec /bin/sh ./fake-build.sh \"$@\"\n");
    fs::permissions(bin_ / "npm", fs::perms::owner_all);
    set_roots({p("site")});
  }
  // A project folder whose build runs `script`.
  std::string project(const std::string& name, const std::string& script) {
    fs::path dir = t_ / "site" / name;
    fs::create_directories(dir);
    write_file(dir / "fake-build.sh", script);
    return dir.string();
  }
  std::string request(const std::string& folder) {
    Json answer = tool("quarn_run_build_command", {{"command", "npm   run build"}, {"path", folder}});
    EXPECT_EQ(answer["status"], "requiresUiConfirmation");
    EXPECT_EQ(answer["executed"], false);
    EXPECT_EQ(answer["note"], "Build command was handed to Quarn UI. Confirm it in Quarn before it runs.");
    return answer["requestId"].get<std::string>();
  }
  Outcome confirm(const std::string& id) { return command("codex_execute_pending_build", {{"requestId", id}}); }

  fs::path bin_ = t_ / "bin";
  ScopedEnv path_{{{"PATH", bin_.string() + ":/usr/bin:/bin"}}};
};

}  // namespace

TEST_F(CodexBuilds, ARequestRunsOnlyOnceTheUserConfirmsIt) {
  const std::string dir = project("app", "echo ran > ran.txt\necho \"args: $*\"\necho warn >&2\necho 'API_TOKEN=xyz'\n");
  const std::string id = request(p("siteLink/app"));
  EXPECT_FALSE(fs::exists(fs::path(dir) / "ran.txt")) << "nothing runs on the agent's word";
  auto events = events_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "quarn-codex-build-pending");
  EXPECT_EQ(events[0].second.dump(),
            Json({{"command", "npm   run build"}, {"requestId", id}, {"workingDir", dir}}).dump());

  Outcome out = confirm(id);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value.dump(), Json({{"command", "npm   run build"},
                                    {"exitCode", 0},
                                    {"requestId", id},
                                    {"status", "done"},
                                    {"stderr", "warn"},
                                    {"stdout", "args: run build\nAPI_TOKEN=[masked]"},
                                    {"workingDir", dir}})
                                  .dump());
  EXPECT_TRUE(fs::exists(fs::path(dir) / "ran.txt"));
  Outcome again = confirm(id);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "Pending Codex build not found or already executed");
}

TEST_F(CodexBuilds, FailuresSignalsAndLargeOutputAreReported) {
  struct Case {
    const char* name;
    std::string script;
    Json exit_code;
    const char* status;
    std::string stdout_text, stderr_text;
  } cases[] = {
      {"fails", "echo broken >&2\nexit 3\n", 3, "error", "", "broken"},
      {"killed", "echo before\nkill -KILL $$\n", nullptr, "error", "before", ""},
      {"chatty", "head -c 300000 /dev/zero | tr '\\0' a\nhead -c 10 /dev/zero | tr '\\0' b >&2\n", 0, "done",
       std::string(kBuildOutputLimit, 'a') + "\n[truncated]", "bbbbbbbbbb"},
      {"reads", "cat\necho end\n", 0, "done", "end", ""},  // standard input is empty
  };
  for (const auto& c : cases) {
    Outcome out = confirm(request(project(c.name, c.script)));
    ASSERT_TRUE(out.ok) << c.name << ": " << out.error;
    EXPECT_EQ(out.value["exitCode"], c.exit_code) << c.name;
    EXPECT_EQ(out.value["status"], c.status) << c.name;
    EXPECT_EQ(out.value["stdout"], c.stdout_text) << c.name;
    EXPECT_EQ(out.value["stderr"], c.stderr_text) << c.name;
  }
}

TEST_F(CodexBuilds, TheProgramIsFoundOnlyInAbsolutePathFolders) {
  // The stand-in is reachable only through a relative entry and an empty
  // entry (the current folder): neither is searched.
  const std::string relative = fs::relative(bin_, fs::current_path()).string();
  ScopedEnv path({{"PATH", relative + "::/nonexistent"}});
  EXPECT_EQ(platform::find_program_on_path("npm"), std::nullopt);
  Outcome out = confirm(request(project("app", "exit 0\n")));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "Build command failed to start: " + kNoEntry);

  ScopedEnv absolute({{"PATH", "/nonexistent:" + bin_.string()}});
  EXPECT_EQ(platform::find_program_on_path("npm"), (bin_ / "npm").string());
  EXPECT_EQ(platform::find_program_on_path("../bin/npm"), std::nullopt);

  // A folder that went away before the confirmation: it is looked up again.
  const std::string gone = project("gone", "exit 0\n");
  const std::string id = request(gone);
  fs::remove_all(gone);
  out = confirm(id);
  EXPECT_EQ(out.error, "Resolve local path failed: " + kNoEntry);
  EXPECT_EQ(confirm(id).error, "Pending Codex build not found or already executed");
}

TEST_F(CodexBuilds, ARequestThatCannotBeStoredIsNotReportedAsStored) {
  const std::string dir = project("app", "exit 0\n");
  state().poison_for_test(CodexBridgeState::Part::PendingBuilds);
  EXPECT_EQ(tool_error("quarn_run_build_command", {{"command", "npm run build"}, {"workingDir", dir}}),
            "poisoned lock: another task failed inside");
  EXPECT_TRUE(events_->events().empty());
}
