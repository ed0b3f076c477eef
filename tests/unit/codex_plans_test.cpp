// Plans the agent prepares, without servers: their JSON forms and reports,
// the pending-plan event, the decisions of both sync directions, the paths a
// sync leaves alone, the local walk behind upload plans, and the local half
// of the guard (versions, folder handles that refuse links, identities).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <random>
#include <set>

#include "app/command_table.h"
#include "commands/codex/lookalike.h"
#include "util/confusable.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/plan.h"
#include "commands/codex/planner.h"
#include "commands/codex/state.h"
#include "commands/codex/sync_guard.h"
#include "commands/codex/tools.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "models/file_item.h"
#include "models/transfer.h"
#include "services/config_store.h"
#include "services/sessions/bunny_storage_state.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "util/utf8.h"
#include "support/codex_test.h"  // last: the names used unqualified
#include "support/event_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

class CodexPlans : public ::testing::Test {
 protected:
  CodexPlans() {
    app_.add_sink(events_);
    root_ = fs::canonical(tmp_.path()) / "panel";
    fs::create_directories(root_);
    manage_codex_states(app_, {root_.string()});
  }
  ~CodexPlans() override { app_.remove_sink(events_); }

  void save_profile(const std::string& id, const std::string& name) {
    save_loopback_profile(id, models::Protocol::Sftp, 22, name);
  }
  std::string p(const std::string& rel) const { return (root_ / rel).string(); }
  Json tool(const std::string& name, const Json& args) { return handle_bridge_tool(app_, name, args); }

  TempDir tmp_;
  ScopedEnv env_{[this] {
    auto values = data_home_in(tmp_);
    values[kAllowedRootsVariable] = std::nullopt;
    return values;
  }()};
  App app_;
  fs::path root_;
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
};

CodexPlanAction action(const char* type, std::optional<std::string> local, std::optional<std::string> remote,
                       std::optional<uint64_t> size, bool destructive, std::optional<std::string> reason = {}) {
  return CodexPlanAction{type, std::move(local), std::move(remote), size, destructive, std::move(reason)};
}

struct Side {
  uint64_t size;
  std::optional<int64_t> modified;
  bool to_minute = true;  // remote listings show whole minutes
};

SyncEntry file_entry(const std::string& root, const std::string& rel, const Side& side, bool remote) {
  SyncEntry e;
  e.relative_path = rel;
  e.path = root + "/" + rel;
  e.size = side.size;
  e.modified = side.modified;
  e.modified_to_minute = remote && side.to_minute;
  return e;
}

SyncEntry folder_entry(const std::string& root, const std::string& rel, bool opaque = false) {
  SyncEntry e;
  e.relative_path = rel;
  e.path = root + "/" + rel;
  e.is_dir = !opaque;
  e.opaque = opaque;
  return e;
}

CodexPlan sync_base() {
  CodexPlan plan;
  plan.id = "p";
  plan.hosting_id = "h";
  plan.local_base_path = "/l";
  plan.remote_base_path = "/r/";
  return plan;
}

}  // namespace

// --- Records, reports and the event ---------------------------------------------------------

TEST_F(CodexPlans, PlanFormsReadBackAndReport) {
  CodexPlan plan = sync_base();
  plan.kind = kSyncLocalToRemote;
  plan.actions = {action("uploadChangedFile", "/l/a", "/r/a", 10, true, "why"),
                  action("skipSameFile", "/l/b", "/r/b", 5, false, "same"),
                  action("deleteRemoteFile", std::nullopt, "/r/c", 7, true), action("remoteOnlyFile", {}, "/r/d", {}, false)};
  plan.risks = {"r1"};
  plan.host_identity = "identity";
  plan.local_root_identity = RootIdentity{1, 2};
  plan.delete_guards["/r/c"] = DeleteGuard{SyncFileVersion{5, std::nullopt, "ab", 7}, "c"};

  const Json json = to_json(plan);
  EXPECT_EQ(json.dump(),
            R"({"id":"p","kind":"syncLocalToRemote","hostingId":"h","localBasePath":"/l","remoteBasePath":"/r/",)"
            R"("actions":[{"actionType":"uploadChangedFile","localPath":"/l/a","remotePath":"/r/a","size":10,"destructive":true,"reason":"why"},)"
            R"({"actionType":"skipSameFile","localPath":"/l/b","remotePath":"/r/b","size":5,"destructive":false,"reason":"same"},)"
            R"({"actionType":"deleteRemoteFile","localPath":null,"remotePath":"/r/c","size":7,"destructive":true},)"
            R"({"actionType":"remoteOnlyFile","localPath":null,"remotePath":"/r/d","size":null,"destructive":false}],)"
            R"("risks":["r1"],"requiresConfirmation":true})");
  EXPECT_EQ(change_report_from_plan(plan, true).dump(),
            R"({"actionCounts":{"deleteRemoteFile":1,"remoteOnlyFile":1,"skipSameFile":1,"uploadChangedFile":1},)"
            R"("destructiveActions":2,"executed":true,"kind":"syncLocalToRemote","planId":"p","risks":["r1"],)"
            R"("rollbackRecommendation":"Download or snapshot remote-only files before executing the delete section.",)"
            R"("totalActions":4,"totalBytes":22})");
  EXPECT_EQ(collect_delete_paths(plan.actions), std::vector<std::string>{"/r/c"});

  // Read back (as an object, with unknown members and nulls, and as arrays):
  // the same plan without what is never written.
  Json loose = json;
  loose["extra"] = 1;
  loose.erase("hostingId");
  loose["localBasePath"] = nullptr;
  Json as_array = Json::array({"p", "syncLocalToRemote", "h", "/l", "/r/", Json::array(), Json::array({"r1"}), true});
  as_array[5].push_back(parse_json_strict(R"(["skipSameFile", "/l/b", "/r/b", 5, false])"));
  for (const Json& form : {json, loose, as_array}) {
    CodexPlan back = plan_from_json(form);
    EXPECT_FALSE(back.host_identity);
    EXPECT_FALSE(back.local_root_identity);
    EXPECT_TRUE(back.delete_guards.empty());
    EXPECT_EQ(change_report_from_plan(back, false)["risks"], Json::array({"r1"}));
  }
  EXPECT_EQ(to_json(plan_from_json(json)).dump(), json.dump());
  EXPECT_EQ(plan_from_json(loose).hosting_id, std::nullopt);
  EXPECT_EQ(to_json(plan_from_json(as_array).actions[0]).dump(),
            R"({"actionType":"skipSameFile","localPath":"/l/b","remotePath":"/r/b","size":5,"destructive":false})");

  struct Bad {
    Json value;
    const char* error;
  } bad[] = {
      {Json::object(), "missing field `id`"},
      {[&] { Json j = json; j.erase("requiresConfirmation"); return j; }(), "missing field `requiresConfirmation`"},
      {[&] { Json j = json; j["kind"] = 5; return j; }(), "invalid type: integer `5`, expected a string"},
      {[&] { Json j = json; j["actions"][0].erase("destructive"); return j; }(), "missing field `destructive`"},
      {[&] { Json j = json; j["actions"][0]["size"] = -1; return j; }(), "invalid value: integer `-1`, expected u64"},
      {"text", "invalid type: string \"text\", expected struct CodexPlan"},
  };
  for (const auto& b : bad) EXPECT_EQ(error_of([&] { plan_from_json(b.value); }), b.error) << b.value.dump();
}

TEST_F(CodexPlans, RollbackAdviceFollowsTheMostDestructiveAction) {
  struct Case {
    std::vector<CodexPlanAction> actions;
    const char* advice;
  } cases[] = {
      {{}, "No destructive changes are planned; rollback is likely limited to removing newly uploaded files."},
      {{action("uploadFile", "/a", "/a", 1, true)}, "Keep a remote backup before overwriting changed files."},
      {{action("deleteLocalFile", "/a", {}, 1, true), action("uploadChangedFile", "/b", "/b", 1, true)},
       "Copy local-only files to a backup before executing the delete section."},
      {{action("deleteLocalFile", "/a", {}, 1, true), action("deleteRemoteFile", {}, "/b", 1, true)},
       "Download or snapshot remote-only files before executing the delete section."},
      {{action("uploadNewFile", "/a", "/a", 3, false), action("localOnlyFile", "/b", {}, 4, false)},
       "No destructive changes are planned; rollback is likely limited to removing newly uploaded files."},
  };
  for (const auto& c : cases) {
    CodexPlan plan = sync_base();
    plan.actions = c.actions;
    EXPECT_EQ(change_report_from_plan(plan, false)["rollbackRecommendation"], c.advice);
  }
}

TEST_F(CodexPlans, UploadPlanIsStoredAndHandedToTheInterfaceOnlyOnRequest) {
  save_profile("h", "site");
  fs::create_directories(p("site/sub"));
  fs::create_directories(p("site/empty"));
  write_file(p("site/a.txt"), "aaa");
  write_file(p("site/sub/b.txt"), "bb");
  write_file(p("site/.env"), "K=1");
  fs::create_directories(p("elsewhere"));
  write_file(p("elsewhere/x"), "x");
  fs::create_symlink(p("elsewhere"), p("site/linked"));
  fs::create_symlink(p("site/a.txt"), p("site/alias.txt"));

  const Json plan = tool("quarn_create_upload_plan", {{"localPath", p("site")}, {"remotePath", "/www/"}, {"hostingId", "h"}});
  EXPECT_TRUE(events_->events().empty()) << "planning tells the interface nothing";
  EXPECT_EQ(plan["kind"], "upload");
  EXPECT_EQ(plan["hostingId"], "h");
  EXPECT_EQ(plan["localBasePath"], p("site"));
  EXPECT_EQ(plan["remoteBasePath"], "/www") << "normalised";
  EXPECT_EQ(plan["id"].get<std::string>().size(), 36u);
  std::vector<std::string> actions;
  for (const auto& a : plan["actions"]) actions.push_back(a.dump());
  std::sort(actions.begin(), actions.end());
  auto upload = [&](const std::string& rel, int size) {
    return Json{{"actionType", "uploadFile"}, {"localPath", p("site/" + rel)}, {"remotePath", "/www/" + rel},
                {"size", size}, {"destructive", true}, {"reason", "Upload plan action."}}
        .dump();
  };
  std::vector<std::string> expected = {upload(".env", 3), upload("a.txt", 3), upload("sub/b.txt", 2)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actions, expected);
  std::vector<std::string> risks = plan["risks"];
  std::sort(risks.begin(), risks.end());
  // Not connected: the server was not looked at, so nothing there is replaced.
  EXPECT_EQ(risks, (std::vector<std::string>{"Link or special file excluded: alias.txt",
                                             "Link or special file excluded: linked",
                                             "Review risky file before upload: .env",
                                             "The hosting was not connected while planning: files already on the "
                                             "server will not be replaced."}));

  auto stored = app_.state<CodexBridgeState>().get_pending_plan(plan["id"]);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->host_identity);
  EXPECT_FALSE(stored->local_root_identity);

  const Json handed = tool("quarn_execute_plan", {{"planId", plan["id"]}});
  EXPECT_EQ(handed["status"], "requiresUiConfirmation");
  EXPECT_EQ(handed["executed"], false);
  EXPECT_EQ(handed["note"], "Plan was handed to Quarn UI. Confirm it in Quarn before any mutation runs.");
  auto events = events_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "quarn-codex-plan-pending");
  const Json report = change_report_from_plan(*stored, false);
  Json listed = Json::array();
  for (const auto& action : stored->actions) listed.push_back(to_json(action));
  EXPECT_EQ(events[0].second.dump(), Json({{"actions", listed},
                                           {"actionsNotListed", 0},
                                           // Not connected: where the profile would connect.
                                           {"hostingAddress", "u@127.0.0.1:22"},
                                           {"hostingId", "h"},
                                           {"hostingName", "site"},
                                           {"kind", "upload"},
                                           {"localBasePath", p("site")},
                                           {"lookalikeNames", Json::object()},
                                           {"lookalikes", Json::object()},
                                           {"planId", plan["id"]},
                                           {"remoteBasePath", "/www"},
                                           {"report", report}})
                                         .dump());
  EXPECT_EQ(handed["changeReport"], report);
  EXPECT_EQ(report["destructiveActions"], 3);
  EXPECT_TRUE(app_.state<CodexBridgeState>().get_pending_plan(plan["id"])) << "handing over keeps it pending";

  // A single file keeps the remote path as the target; no hosting, no identity.
  const Json single = tool("quarn_create_upload_plan", {{"localPath", p("site/.env")}, {"remotePath", "/x/y.env"}});
  EXPECT_EQ(single["hostingId"], nullptr);
  EXPECT_EQ(single["risks"], Json::array());
  EXPECT_EQ(single["actions"].dump(),
            Json::array({{{"actionType", "uploadFile"}, {"localPath", p("site/.env")}, {"remotePath", "/x/y.env"},
                          {"size", 3}, {"destructive", true}, {"reason", "Single file upload may overwrite a remote file."}}})
                .dump());
  EXPECT_FALSE(app_.state<CodexBridgeState>().get_pending_plan(single["id"])->host_identity);
  // An unknown hosting stores nothing.
  EXPECT_EQ(error_of([&] { tool("quarn_create_upload_plan", {{"localPath", p("site")}, {"remotePath", "/"}, {"hostingId", "nope"}}); }),
            "Hosting profile not found");
}

TEST(CodexPendingPlan, ListsEveryActionThatChangesSomething) {
  auto action = [](const std::string& type, int n) {
    CodexPlanAction a;
    a.action_type = type;
    a.local_path = "/l/" + std::to_string(n);
    a.remote_path = "/r/" + std::to_string(n);
    a.size = 1;
    return a;
  };
  struct Case {
    std::string name;
    int changes;
    int skips;
  } cases[] = {
      {"nothing but equal files", 0, 4},
      {"a few changes among skips", 3, 5},
      // Once only the first twenty were listed: every name is shown now.
      {"many more than twenty", 270, 9},
  };
  for (const auto& c : cases) {
    CodexPlan plan;
    plan.id = "p";
    plan.kind = kSyncLocalToRemote;
    // Skips first and between, so that leaving them out is what keeps the order.
    for (int i = 0; i < c.skips; ++i) plan.actions.push_back(action("skipSameFile", 1000 + i));
    for (int i = 0; i < c.changes; ++i) plan.actions.push_back(action(i % 2 ? "uploadChangedFile" : "deleteRemoteFile", i));
    const Json payload = pending_plan_payload(plan);
    ASSERT_EQ(payload["actions"].size(), static_cast<size_t>(c.changes)) << c.name;
    EXPECT_EQ(payload["actionsNotListed"], 0) << c.name;
    for (int i = 0; i < c.changes; ++i) {
      EXPECT_EQ(payload["actions"][i], to_json(plan.actions[c.skips + i])) << c.name;
    }
    EXPECT_EQ(payload["report"]["totalActions"], c.changes + c.skips) << c.name;
  }
}

TEST(CodexLookalikes, NamesThatLookAlikeAreFlaggedWithWhatTellsThemApart) {
  const std::string cyrillic_cop = "\xD1\x81\xD0\xBE\xD1\x80.txt", cyrillic_pay = "\xD1\x80\xD0\xB0\xD1\x83.js",
                    greek_abe = "\xCE\x91\xCE\x92\xCE\x95.txt", armenian_o = "g\xD6\x85ogle.js",
                    o_slash = "\xC3\xB8.txt", o_overlay = "o\xCC\xB8.txt";
  const std::string cop_what = " (Cyrillic, Latin: U+0441 U+043E U+0440)", pay_what = " (Cyrillic, Latin: U+0440 U+0430 U+0443)",
                    abe_what = " (Greek, Latin: U+0391 U+0392 U+0395)", google_what = " (Latin, Armenian: U+0585)";
  struct Case {
    const char* name;
    std::vector<std::string> plan, folder, risks;
  } cases[] = {
      {"pairs in one plan, and names wholly in other letters",
       {"cop.txt", cyrillic_cop, "pay.js", cyrillic_pay, "ABE.txt", greek_abe, "google.js", armenian_o, o_slash, o_overlay},
       {},
       {
           "Names look alike: ABE.txt (ASCII) and " + greek_abe + abe_what,
           "Names look alike: cop.txt (ASCII) and " + cyrillic_cop + cop_what,
           "Names look alike: google.js (ASCII) and " + armenian_o + google_what,
           "Names look alike: " + o_overlay + " (Latin: U+0338) and " + o_slash + " (Latin: U+00F8)",
           "Names look alike: pay.js (ASCII) and " + cyrillic_pay + pay_what,
           "Name in other letters looks like google.js: " + armenian_o + google_what,
           "Name in other letters looks like ABE.txt: " + greek_abe + abe_what,
           "Name in other letters looks like pay.js: " + cyrillic_pay + pay_what,
           "Name in other letters looks like cop.txt: " + cyrillic_cop + cop_what,
       }},
      {"a plan's name and one already in the target folder",
       {cyrillic_cop},
       {"cop.txt", "other.txt"},
       {
           "Names look alike: cop.txt (ASCII; already in the target folder) and " + cyrillic_cop + cop_what,
           "Name in other letters looks like cop.txt: " + cyrillic_cop + cop_what,
       }},
      {"look-alikes the plan does not touch", {"a.txt"}, {"cop.txt", cyrillic_cop}, {}},
      {"names in other letters that pass for nothing Latin, and accents",
       {"\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", "\xE5\x86\x99\xE7\x9C\x9F.jpg", "caf\xC3\xA9.txt", "cafe.txt"},
       {},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lookalike_risks(c.plan, c.folder), c.risks) << c.name;
}

// What a listing's row says the name passes for and what makes it pass for
// it ("looksLike" and "lookalikeHolds", as {"looksLike", "holds"}), in both of
// the file record's JSON forms, which must agree; nothing when it passes for
// nothing.
std::optional<Json> listed_lookalike(const std::string& name) {
  models::FileItem item;
  item.name = name;
  Json record = models::to_json(item);
  EXPECT_EQ(models::render_json({item}), to_json_text(Json::array({record}))) << name;
  EXPECT_EQ(record.contains("looksLike"), record.contains("lookalikeHolds")) << name;
  if (!record.contains("looksLike")) return std::nullopt;
  return Json{{"looksLike", record["looksLike"]}, {"holds", record["lookalikeHolds"]}};
}

// What `ui_lookalike_names` answers for the names, through the dispatcher as
// the page asks: each name that passes for a plain one, with that name and
// what makes it pass for it.
Json asked_lookalikes(const std::vector<std::string>& names) {
  App app;
  const CommandTable table = build_command_table();
  std::promise<Outcome> done;
  Invocation inv;
  inv.cmd = "ui_lookalike_names";
  inv.args = Json{{"names", names}};
  inv.respond = [&done](Outcome out) { done.set_value(std::move(out)); };
  EXPECT_TRUE(dispatch(app, table, std::move(inv)));
  auto answer = done.get_future();
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "ui_lookalike_names did not answer";
    return Json::object();
  }
  Outcome out = answer.get();
  EXPECT_TRUE(out.ok) << out.error;
  return out.value;
}

// Names no reader takes for another are marked nowhere: not in a listing's
// rows (both JSON forms of the file record), not by `ui_lookalike_names`,
// not by the agent, alone or together.
void expect_unmarked(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    EXPECT_EQ(latin_lookalike(name), std::nullopt) << name;
    EXPECT_EQ(listed_lookalike(name), std::nullopt) << name;
    EXPECT_EQ(lookalike_risks({name}, {}), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(asked_lookalikes(names), Json::object());
  EXPECT_EQ(lookalike_risks(names, {"index.html", "notes.md", "photo.jpg"}), std::vector<std::string>{});
}

// One rule decides everywhere: a name whose compatibility form's skeleton is
// a plain ASCII name it is not, through characters no reader takes for plain
// ones, is flagged by the agent, marked in a listing's rows and answered by
// `ui_lookalike_names`, each with what makes it pass; ordinary names of one
// script look like no other name and are flagged nowhere.
TEST(CodexLookalikes, OrdinaryNamesOfOneScriptAreNotFlaggedButLookAlikesAre) {
  const std::vector<std::string> ordinary = {
      // Russian
      "все", "сеть", "заметки.md", "архив", "фото", "Москва", "документы", "отчёт.docx", "проект", "бюджет_2024.xlsx",
      // Ukrainian
      "рік", "мій", "Київ", "світлини", "звіт.pdf",
      // Greek
      "Αθήνα", "έγγραφα", "φωτογραφίες", "σημειώσεις.txt",
      // Czech, Polish, German
      "příliš žluťoučký kůň.txt", "účetnictví", "smlouva_č1.pdf", "Plzeň", "zdjęcia", "Übersicht.md",
      // Accented Latin letters keep their accents, strokes and rings
      "café.txt", "naïve.txt", "Łódź.txt", "smørrebrød.txt", "Straße.txt", "São Paulo.txt", "Ångström.txt",
      // Japanese (half-width katakana too), Chinese, Korean
      "写真.jpg", "日本語のメモ.txt", "ドキュメント", "ﾄﾞｷｭﾒﾝﾄ.txt", "报告.docx", "사진",
      // Arabic, Hebrew
      "ملفات", "تقرير.pdf", "מסמכים", "שלום.txt",
      // Georgian, Armenian
      "თბილისი", "დოკუმენტები", "Երևան", "փաստաթղթեր",
      // Thai, Hindi
      "เอกสาร", "दस्तावेज़",
      // Greek with a Latin suffix, Latin and Cyrillic words side by side, and plain ASCII
      "Δελτα-v2.pdf", "café меню.txt", "apple.txt",
      // Plain ASCII that ICU's skeletons would take for other ASCII ("rn" for "m", "l" for "1")
      "modern.txt", "l1I|.txt",
      // Blanks, dashes and quotation marks as people type them: a narrow
      // no-break space before "AM" (macOS screenshots), an en dash, a
      // typographic apostrophe, angle quotes
      "Screenshot 2026-12-15 at 10.22.31\xE2\x80\xAF" "AM.png", "2019\xE2\x80\x93" "2020 report.pdf",
      "Bob\xE2\x80\x99s notes.txt", "\xC2\xAB" "draft\xC2\xBB.txt",
  };
  expect_unmarked(ordinary);

  struct Pair {
    std::string name, looks_like;
    Json holds;
  } pairs[] = {
      {"\xD0\xB0pple.txt", "apple.txt", {{"Cyrl", "а"}}},                // Cyrillic а
      {"i\xCC\x87ndex.html", "index.html", {{"mark", "\xCC\x87"}}},       // i + U+0307
      {"j\xCC\x87query.min.js", "jquery.min.js", {{"mark", "\xCC\x87"}}},  // j + U+0307
      {"\xC4\xB1\xCC\x87mage.png", "image.png", {{"mark", "\xCC\x87"}}},   // dotless ı (Turkish) + U+0307
      {"\xC8\xB7\xCC\x87query.js", "jquery.js", {{"letter", "ȷ"}, {"mark", "\xCC\x87"}}},  // dotless ȷ + U+0307
      {"i\xCD\x98ndex.html", "index.html", {{"mark", "\xCD\x98"}}},       // i + U+0358, whose skeleton is a dot above
      {"\xD1\x81\xD0\xBE\xD1\x80.txt", "cop.txt", {{"Cyrl", "сор"}}},     // all Cyrillic
      {"\xD1\x80\xD0\xB0\xD1\x83p\xD0\xB0l.js", "paypal.js", {{"Cyrl", "рау"}}},
      {"\xCE\x91\xCE\x92\xCE\x95.txt", "ABE.txt", {{"Grek", "ΑΒΕ"}}},     // all Greek
      {"g\xD6\x85ogle.js", "google.js", {{"Armn", "օ"}}},                 // Armenian օ
      {"\xD0\xB5x\xD0\xB0mple.com", "example.com", {{"Cyrl", "еа"}}},
      {"g\xD6\x85\xD6\x85gle.txt", "google.txt", {{"Armn", "օ"}}},        // two Armenian օ
      // All Cyrillic. ICU's skeleton of the small palochka is "i" (its
      // capital's is "l"), so the name passes for "appie.txt".
      {"\xD0\xB0\xD1\x80\xD1\x80\xD3\x8F\xD0\xB5.txt", "appie.txt", {{"Cyrl", "арӏе"}}},
      {"p\xCE\xB1ssword.txt", "password.txt", {{"Grek", "α"}}},           // Greek α
      // Letters of the Latin script that no major language writes, and
      // compatibility forms.
      {"\xC9\xA1oogle.txt", "google.txt", {{"letter", "ɡ"}}},            // script g U+0261
      {"\xC9\x91pple.txt", "apple.txt", {{"letter", "ɑ"}}},              // Latin alpha U+0251
      // The dental click U+01C0: an ordinary letter of Khoekhoe only, a
      // language of fewer than a million speakers.
      {"examp\xC7\x80" "e.txt", "example.txt", {{"letter", "ǀ"}}},
      {"\xE2\x85\xB0ndex.html", "index.html", {{"numeral", "ⅰ"}}},       // small roman numeral one U+2170
      {"\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x90\xEF\xBD\x8C\xEF\xBD\x85.txt", "apple.txt",
       {{"wide", "ａｐｌｅ"}}},  // full-width
      {"\xF0\x9D\x90\x9A\xF0\x9D\x90\xA9\xF0\x9D\x90\xA9\xF0\x9D\x90\xA5\xF0\x9D\x90\x9E.txt", "apple.txt",
       {{"styled", "𝐚𝐩𝐥𝐞"}}},  // bold
      {"\xF0\x9D\x9A\x8A\xF0\x9D\x9A\x99\xF0\x9D\x9A\x99\xF0\x9D\x9A\x95\xF0\x9D\x9A\x8E.txt", "apple.txt",
       {{"styled", "𝚊𝚙𝚕𝚎"}}},  // monospace
      {"\xEF\xAC\x81le.txt", "file.txt", {{"ligature", "ﬁ"}}},           // ligature fi U+FB01
      // Forms of "m", "I" and "0" are drawn as those letters and digits,
      // not as the "rn", "l" and "O" of ICU's skeletons: full-width, bold.
      {"\xEF\xBD\x8D\xEF\xBC\xA9\xEF\xBC\x90.log", "mI0.log", {{"wide", "ｍＩ０"}}},
      {"\xF0\x9D\x90\xA6odem.txt", "modem.txt", {{"styled", "𝐦"}}},
      {"apple\xEF\xBC\x8Etxt", "apple.txt", {{"wide", "．"}}},            // full-width full stop
      // Cyrillic е, an en dash, Latin iota: only the first and the last
      // make it pass for the plain name, and only they are drawn plain in
      // what it passes for.
      {"r\xD0\xB5port\xE2\x80\x93" "f\xC9\xA9nal.txt", "report\xE2\x80\x93" "final.txt", {{"Cyrl", "е"}, {"letter", "ɩ"}}},
      {"Bob\xE2\x80\x99s \xD0\xB0pple.txt", "Bob\xE2\x80\x99s apple.txt", {{"Cyrl", "а"}}},  // an apostrophe beside a Cyrillic а
      // Ordinary letters of Turkish and French beside a Cyrillic а and a
      // Latin alpha: the look-alikes mark the name, the ordinary letters not.
      {"s\xC4\xB1\x63\xD0\xB0k.txt", "s\xC4\xB1\x63" "ak.txt", {{"Cyrl", "а"}}},
      {"C\xC5\x93ur \xC9\x91.txt", "C\xC5\x93ur a.txt", {{"letter", "ɑ"}}},
      // A letter of another script inside a word of accented Latin letters
      // (Cyrillic е, с, о; Greek ο), whatever its accents: it passes for the
      // word with its accents, and the rest of the name stays as written.
      {"Schr\xC3\xB6" "d\xD0\xB5r.pdf", "Schr\xC3\xB6" "der.pdf", {{"Cyrl", "е"}}},
      {"Gro\xC3\x9F\xD0\xB5 Freiheit.txt", "Gro\xC3\x9F" "e Freiheit.txt", {{"Cyrl", "е"}}},
      {"Fran\xC3\xA7" "ois \xD1\x81" "afe.md", "Fran\xC3\xA7" "ois cafe.md", {{"Cyrl", "с"}}},
      {"Troms\xC3\xB8 k\xCE\xBFrt.txt", "Troms\xC3\xB8 kort.txt", {{"Grek", "ο"}}},
      {"\xC5\x81\xD0\xBE" "dz.txt", "\xC5\x81odz.txt", {{"Cyrl", "о"}}},
      {"Bj\xC3\xB8rn \xD0\xB0nd \xC3\x86sa.txt", "Bj\xC3\xB8rn and \xC3\x86sa.txt", {{"Cyrl", "а"}}},
      {"\xC2\xBD r\xD0\xB5" "cipe.txt", "\xC2\xBD recipe.txt", {{"Cyrl", "е"}}},  // a fraction stays as written
      // Small capitals and other phonetic letters, all one kind.
      {"\xE1\xB4\x80" "dmin.txt", "admin.txt", {{"letter", "ᴀ"}}},
      {"\xCA\x80oot.txt", "root.txt", {{"letter", "ʀ"}}},
      {"\xCA\x99" "ackup", "backup", {{"letter", "ʙ"}}},
      {"\xC9\xB4otes", "notes", {{"letter", "ɴ"}}},
      {"\xCA\x9Come", "home", {{"letter", "ʜ"}}},
      {"\xC9\xA2roup", "group", {{"letter", "ɢ"}}},
      {"\xE1\xB4\x98" "assword", "password", {{"letter", "ᴘ"}}},
      {"\xEA\x9C\xB1" "ecret", "secret", {{"letter", "ꜱ"}}},
      {"\xE1\xB4\x9B" "\xC3\xA9l\xC3\xA9phone.txt", "t\xC3\xA9l\xC3\xA9phone.txt", {{"letter", "ᴛ"}}},
      // The Kelvin sign is a letter-like symbol.
      {"\xE2\x84\xAA" "elvin.txt", "Kelvin.txt", {{"symbol", "\xE2\x84\xAA"}}},
      // A stop, slash or low line of another form, where a name passes for
      // another name or for a path, among accented letters or ideographs too.
      {"main\xE2\x80\xA4js", "main.js", {{"punctuation", "․"}}},                        // U+2024 ONE DOT LEADER
      {"r\xC3\xA9sum\xC3\xA9\xEF\xB9\x92" "docx", "r\xC3\xA9sum\xC3\xA9.docx", {{"punctuation", "﹒"}}},  // small full stop
      {"\xE5\x86\x99\xE7\x9C\x9F\xE2\x80\xA4" "exe", "\xE5\x86\x99\xE7\x9C\x9F.exe", {{"punctuation", "․"}}},
      {"etc\xE2\x88\x95passwd", "etc/passwd", {{"punctuation", "∕"}}},                    // U+2215 DIVISION SLASH
      {"photos\xE2\x81\x84" "2024", "photos/2024", {{"punctuation", "⁄"}}},              // a fraction slash among letters
      {"my\xEF\xB9\x8D" "notes.txt", "my_notes.txt", {{"punctuation", "﹍"}}},           // U+FE4D DASHED LOW LINE
      {"a\xE2\x88\x92" "b.txt", "a-b.txt", {{"punctuation", "−"}}},                       // U+2212 MINUS SIGN
      // The digits of another script inside a word of letters, and a
      // symbol drawn like a letter.
      {"g\xD9\xA5\xD9\xA5gle.txt", "google.txt", {{"Arab", "٥"}}},
      {"examp\xE2\x88\xA3" "e.txt", "example.txt", {{"symbol", "∣"}}},  // U+2223 DIVIDES
      // A symbol drawn as two letters passes for them between letters.
      {"he\xE2\x80\x96o.txt", "hello.txt", {{"symbol", "‖"}}},  // U+2016 DOUBLE VERTICAL LINE
      // Latin letters with a hook, tail or curl that does not show at the
      // size of a list, and letters drawn as plain ones that ICU's skeletons
      // leave apart: a wynn for "p", a kra for "k", a lunate sigma for "c",
      // the Cyrillic qa for "Q", a half-width vertical line for "l".
      {"\xC9\xBEoot.txt", "root.txt", {{"letter", "ɾ"}}},              // U+027E R WITH FISHHOOK
      {"\xC6\xBF" "assword", "password", {{"letter", "ƿ"}}},           // U+01BF WYNN
      {"\xC7\xB7" "ayPal.txt", "PayPal.txt", {{"letter", "Ƿ"}}},        // U+01F7 CAPITAL WYNN
      {"\xCA\x88" "able.csv", "table.csv", {{"letter", "ʈ"}}},          // U+0288 T WITH RETROFLEX HOOK
      {"he\xC9\xAD\xC9\xADo", "hello", {{"letter", "ɭ"}}},            // U+026D L WITH RETROFLEX HOOK
      {"\xE2\xB1\xAA" "ey.pem", "key.pem", {{"letter", "ⱪ"}}},         // U+2C6A K WITH DESCENDER
      {"\xC4\xB8" "ey.pem", "key.pem", {{"letter", "ĸ"}}},              // U+0138 KRA
      {"\xCF\xB2" "at.jpg", "cat.jpg", {{"Grek", "ϲ"}}},                // U+03F2 LUNATE SIGMA SYMBOL
      {"\xD4\x9A" "uery.sql", "Query.sql", {{"Cyrl", "Ԛ"}}},           // U+051A CYRILLIC QA
      {"examp\xEF\xBF\xA8" "e.txt", "example.txt", {{"wide", "￨"}}},  // U+FFE8 HALFWIDTH LIGHT VERTICAL
      // Names of dots alone, which pass for the parent folder's row or for
      // the folder itself: leaders, an ellipsis, stops of other forms.
      {"\xE2\x80\xA5", "..", {{"punctuation", "‥"}}},                 // U+2025 TWO DOT LEADER
      {"\xE2\x80\xA4\xE2\x80\xA4", "..", {{"punctuation", "․"}}},  // U+2024 ONE DOT LEADER, twice
      {".\xE2\x80\xA4", "..", {{"punctuation", "․"}}},
      {"\xE2\x80\xA6", "...", {{"punctuation", "…"}}},                // U+2026 HORIZONTAL ELLIPSIS
      {"\xEF\xBC\x8E\xEF\xBC\x8E", "..", {{"wide", "．"}}},         // U+FF0E FULLWIDTH FULL STOP
      {"\xD9\xA0", ".", {{"Arab", "٠"}}},                              // U+0660 ARABIC-INDIC DIGIT ZERO
  };
  std::vector<std::string> all = ordinary;
  Json expected = Json::object();
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.looks_like);
    all.push_back(p.name);
    const Json found = {{"looksLike", p.looks_like}, {"holds", p.holds}};
    expected[p.name] = found;
    EXPECT_EQ(latin_lookalike(p.name), p.looks_like);
    EXPECT_EQ(listed_lookalike(p.name), found);
    EXPECT_EQ(confusable_skeleton(p.name), confusable_skeleton(p.looks_like));
    // Alone, and beside the name it looks like in the target folder.
    const auto alone = lookalike_risks({p.name}, {});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].rfind("Name in other letters looks like " + p.looks_like + ": ", 0), 0u) << alone[0];
    const auto beside = lookalike_risks({p.name}, {p.looks_like});
    ASSERT_EQ(beside.size(), 2u);
    EXPECT_EQ(beside[0].rfind("Names look alike: ", 0), 0u) << beside[0];
  }
  // The page's question about every name at once gets the same verdicts.
  EXPECT_EQ(asked_lookalikes(all), expected);
  // And a plan of every name flags exactly these, each with what it is made of.
  Lookalikes found = find_lookalikes(all, {});
  std::vector<std::string> alone;
  for (const auto& risk : found.risks) {
    if (risk.rfind("Name in other letters looks like ", 0) == 0) alone.push_back(risk);
  }
  ASSERT_EQ(alone.size(), std::size(pairs));
  for (const char* line : {"Name in other letters looks like apple.txt: \xC9\x91pple.txt (Latin: U+0251)",
                           "Name in other letters looks like apple.txt: \xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x90\xEF\xBD\x8C"
                           "\xEF\xBD\x85.txt (Latin: U+FF41 U+FF50 U+FF4C U+FF45)"}) {
    EXPECT_NE(std::find(alone.begin(), alone.end(), line), alone.end()) << line;
  }
  for (const auto& p : pairs) {
    EXPECT_EQ(found.names.count(p.name), 1u) << p.name;
    ASSERT_EQ(found.plain.count(p.name), 1u) << p.name;
    EXPECT_EQ(models::to_json(found.plain.at(p.name)), expected[p.name]) << p.name;
  }
}

// The ordinary names of living languages carry no mark, though their own
// letters ("ı" of Turkish and Azerbaijani, "œ" of French, "æ" of Danish,
// the hooked letters of Hausa, "ɣ" and "ʋ" of Ewe, the "ʻ" of Uzbek) pass
// for plain ones; nor do names through typography.
TEST(CodexLookalikes, OrdinaryNamesOfLivingLanguagesAndTypographyAreNotMarked) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> languages = {
      {"Turkish",
       {"s\xC4\xB1" "cak.txt", "\xC4\xB1spanak tarifi.docx", "kap\xC4\xB1 a\xC3\xA7\xC4\xB1k.jpg", "yaz\xC4\xB1.md",
        "\xC4\xB0stanbul.txt"}},
      {"Azerbaijani", {"Az\xC9\x99rbaycan dili.txt", "q\xC4\xB1z\xC4\xB1l.pdf", "bal\xC4\xB1q.txt"}},
      {"French",
       {"C\xC5\x93ur.txt", "\xC5\x93uvre compl\xC3\xA8te.pdf", "s\xC5\x93ur.jpg", "\xC5\x92uvres.txt",
        "No\xC3\xABl.md"}},
      {"Danish", {"\xC3\xA6" "ble.txt", "\xC3\x86" "bleskiver.txt", "gr\xC3\xA6s.txt", "bl\xC3\xA5" "b\xC3\xA6r.md"}},
      {"Norwegian", {"Troms\xC3\xB8.txt", "sm\xC3\xB8rbr\xC3\xB8" "d.txt"}},
      {"German", {"Stra\xC3\x9F" "e.txt", "Gr\xC3\xB6\xC3\x9F" "e.pdf", "Fu\xC3\x9F" "ball.docx"}},
      {"Polish", {"zdj\xC4\x99" "cia.zip", "\xC5\xBC\xC3\xB3\xC5\x82w.md", "\xC5\xBAr\xC3\xB3" "d\xC5\x82o.txt"}},
      {"Czech", {"p\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88.txt"}},
      {"Vietnamese", {"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t.txt", "H\xC3\xA0 N\xE1\xBB\x99i.jpg"}},
      {"Icelandic",
       {"\xC3\x9E\xC3\xB3rsm\xC3\xB6rk.txt", "\xC3\xA6" "fing.pdf", "Reykjav\xC3\xADk.md", "\xC3\xB0" "a.txt"}},
      {"Romanian", {"Bucure\xC8\x99ti.txt", "\xC8\x9B" "ar\xC4\x83 \xC8\x99i \xC3\xAEnger.md"}},
      {"Hungarian", {"Gy\xC5\x91r.txt", "\xC5\x91szi lev\xC3\xA9l.pdf", "t\xC5\xB1z.md"}},
      {"Spanish", {"ni\xC3\xB1o.txt", "Espa\xC3\xB1" "a a\xC3\xB1o.pdf", "\xC2\xBFQu\xC3\xA9?.md"}},
      {"Portuguese", {"a\xC3\xA7\xC3\xA3o.pdf", "cora\xC3\xA7\xC3\xA3o.md"}},
      {"Swedish", {"sm\xC3\xB6rg\xC3\xA5sbord.txt", "Malm\xC3\xB6.md"}},
      {"Croatian", {"\xC4\x90" "akovo.txt", "\xC4\x8D" "a\xC5\xA1" "a.pdf", "d\xC5\xBE" "ep.md"}},
      {"Latvian", {"R\xC4\xAB" "ga.txt", "\xC4\xB7irsis.pdf", "\xC4\xBCoti.md"}},
      {"Lithuanian", {"\xC5\xA1" "altinis.txt", "\xC5\xAB" "kis.pdf", "m\xC4\x97nuo.md"}},
      {"Maltese",
       {"\xC4\xA6" "amrun.txt", "\xC4\xA1" "bejna.pdf", "\xC4\x8B" "ikkulata.md", "\xC5\xBC" "ebbu\xC4\xA1.txt"}},
      {"Welsh", {"Ll\xC5\xB7n.txt", "\xC5\xB5yn.pdf"}},
      {"Esperanto", {"\xC4\x89" "ambro.txt", "\xC4\x9D" "ardeno.pdf", "a\xC5\xAD" "to.md"}},
      {"Hausa", {"\xC6\x98" "ofa.txt", "\xC6\x81" "a\xC6\x99i.md", "\xC9\x97" "aki.txt", "\xC6\xB3" "an.txt"}},
      {"Ewe", {"\xC9\xA3" "leti.txt", "E\xCA\x8B" "egbe.txt"}},
      {"Kabyle", {"Taqbaylit \xC9\xA3" "er.txt"}},
      {"Uzbek", {"ma\xCA\xBBlumot.txt", "g\xCA\xBBisht.txt"}},
      {"Ukrainian apostrophe", {"Bob\xCA\xBCs notes.txt"}},
      {"Turkish ğ and ş", {"A\xC4\x9F" "a\xC3\xA7 \xC5\x9Fi\xC5\x9F" "e.txt", "Do\xC4\x9Fu\xC5\x9F g\xC3\xBCn\xC3\xBC.pdf"}},
      {"Finnish", {"P\xC3\xA4\xC3\xA4kaupunki.txt", "Tyyt\xC3\xA4v\xC3\xA4inen.md"}},
      {"Estonian", {"J\xC3\xB5" "e \xC3\xA4\xC3\xA4r.txt", "\xC3\x95ismaa \xC5\xA1okolaad.pdf"}},
      {"Slovak", {"\xC4\xBD\xC3\xBA" "bostn\xC3\xA1 p\xC3\xB4" "da.txt", "\xC5\x94\xC3\xA1" "d \xC3\xA4no.md"}},
      {"Slovenian", {"\xC4\x8C" "ebula \xC5\xBE" "aba.txt"}},
      {"Catalan", {"Col\xC2\xB7legi.txt", "para\xC5\x80lel.pdf", "Pa\xC3\xAFs Valenci\xC3\xA0.md"}},
      {"Italian", {"Perch\xC3\xA9 no.txt", "Citt\xC3\xA0 vecchia.pdf"}},
      {"Dutch", {"Cura\xC3\xA7\x61o reis.txt", "Be\xC3\xAF" "nvloeding.md"}},
      {"Faroese", {"T\xC3\xB3rshavn.txt", "Su\xC3\xB0uroy.pdf"}},
      {"Yoruba", {"\xE1\xBB\x8C" "j\xC3\xA0 \xE1\xBA\xB8\xCC\x80k\xE1\xBB\x8D\xCC\x81.txt", "\xC3\x8Cl\xC3\xBA.md"}},
      // Names as macOS writes them: letters and their accents apart (NFD).
      {"Decomposed accents",
       {"Zu\xCC\x88rich.txt", "z\xCC\x87" "aba \xC5\x82\xC4\x85ka.md", "Vie\xCC\xA3\xCC\x82t Nam.txt",
        "Stra\xC3\x9F" "e und Ka\xCC\x88se.pdf", "I\xCC\x87neg\xC3\xB6l.txt", "Ca\xCC\x81" "diz.txt"}},
      // Accented names beside typography, symbols and words of other
      // scripts: each part as written marks nothing.
      {"Accented names beside typography and other scripts",
       {"Gr\xC3\xB6\xC3\x9F" "e \xC2\xBD Seite.txt", "M\xC3\xBCller \xE2\x80\x93 Schmidt.pdf",
        "K\xC3\xA6rlighed \xE2\x80\xA2 digte.txt", "Caf\xC3\xA9 \xC2\xB7 Bar.mp3", "\xC3\x91" "and\xC3\xBA 10\xE2\x81\xBB\xC2\xB3.txt",
        "Stra\xC3\x9F" "e \xE2\x84\x96" "5.txt", "Z\xC3\xBCrich 2019\xE2\x80\x93" "2020.pdf", "\xC3\x98l \xC3\x97 2.txt",
        "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xE2\x80\x93 M\xC3\xBCller.txt", "caf\xC3\xA9 \xD0\xBC\xD0\xB5\xD0\xBD\xD1\x8E.txt",
        "S\xC3\xA3o Paulo \xE2\x80\x9C" "centro\xE2\x80\x9D.md", "3\xE2\x81\x84" "4 Zoll.txt", "l\xE2\x80\x99\xC3\xA9t\xC3\xA9.txt"}},
      // Full-width letters and digits and roman numerals as East Asian
      // text writes them beside its own characters.
      {"East Asian forms",
       {"\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8\xEF\xBC\xA2.xlsx", "\xE7\xAC\xAC\xEF\xBC\x92\xE7\xAB\xA0.txt",
        "\xE8\xA8\x88\xE7\x94\xBB\xE2\x85\xA2.pdf", "\xE6\x97\xA5\xE7\xA8\x8B \xEF\xBC\xA1\xEF\xBC\xA2.md"}},
      // Symbols that no letter looks like, drawn as several letters by
      // ICU's skeletons ("∞" as "oo"), beside words; dots among letters
      // and digits; a Greek word with a lunate sigma; letters with hooks
      // of Bambara, Lingala, Fula and Ewe.
      {"Symbols and dots among words",
       {"\xE2\x88\x9E loop.mp4", "\xE2\x88\x9E.png", "x \xE2\x88\xA5 y.txt", "\xE2\x80\x96 notes.txt",
        "\xE2\x80\xA6and more.txt", "Wait\xE2\x80\xA6.mp3", "\xE2\x80\xA5txt", "\xD9\xA1\xD9\xA0\xD9\xA0.txt",
        "\xCF\xB2\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1.txt", "\xEF\xB8\x99.txt"}},
      {"Bambara, Lingala, Fula, Ewe",
       {"\xC9\xB2\xC9\x94g\xC9\x94n.txt", "mb\xC9\x94\xCC\x81t\xC9\x9B.txt", "\xC9\x93" "ee\xC9\x93" "e.md",
        "\xC9\x96" "evi.txt", "\xC6\x92" "e\xC9\x96" "e.pdf"}},
      {"Typography",
       {"report\xE2\x80\xA6.txt", "1920\xC3\x97" "1080.png", "m\xC2\xB2.txt", "\xC2\xBD cup.txt",
        "Brand\xE2\x84\xA2.txt", "\xE2\x91\xA0 intro.md", "N\xC2\xBA 5.txt", "1\xC2\xAA parte.doc",
        "report \xD9\xA1.pdf", "photo \xD9\xA0\xD9\xA1.jpg",
        "x\xC2\xB3 \xE2\x80\x93 y\xC2\xB3.txt", "\xE3\x8E\x9D scale.txt", "\xE2\x91\xB4 list.txt",
        "report\xEF\xBC\x8D" "final.txt", "Report\xE3\x80\x80" "2024.pdf"}},
  };
  std::vector<std::string> all;
  for (const auto& [language, names] : languages) {
    SCOPED_TRACE(language);
    all.insert(all.end(), names.begin(), names.end());
    expect_unmarked(names);
  }
  expect_unmarked(all);
}

// The characters that make a name of themselves alone pass for a name of
// dots ("..", the parent folder's row): exactly the set the page draws
// escaped in such a name (ui/src/lib/fileNames.ts), so that a name the
// rows mark is also drawn apart in every dialog. Vertical forms ("︙") stand
// across the line and are not among them.
TEST(CodexLookalikes, TheCharactersDrawnAsDotsAreTheOnesThePageEscapes) {
  const std::set<uint32_t> page = {0x0660, 0x06F0, 0x0701, 0x0702, 0x2024,  0x2025,  0x2026,
                                   0xA4F8, 0xA4FA, 0xA60E, 0xFE52, 0xFF0E, 0x10A50, 0x1D16D};
  std::set<uint32_t> dots;
  for (uint32_t c = 0x80; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    std::string name;
    append_utf8(name, c);
    const std::optional<std::string> found = latin_lookalike(name);
    if (found && !found->empty() && found->find_first_not_of('.') == std::string::npos) dots.insert(c);
  }
  EXPECT_EQ(dots, page);
}

// The characters of UTF-8 text, each as its bytes.
std::vector<std::string> characters_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Names made of ASCII and of characters from the blocks the rule judges
// (Latin letters beyond ASCII, IPA, small capitals and other phonetic
// letters, combining marks, Greek, Cyrillic, Armenian, Arabic-Indic digits,
// typography, letter-like symbols, number forms, mathematical operators,
// small and vertical forms, full-width and mathematical forms, kana, bytes
// that are no UTF-8): the rule stays within each name (no sanitizer report),
// a mark always says which of its characters make it pass for another name
// and what name that is, and a listing's text and its value carry the same
// verdict.
TEST(CodexLookalikes, NamesOfMixedBlocksGetAVerdictThatExplainsItself) {
  const std::pair<uint32_t, uint32_t> blocks[] = {{0x20, 0x7E},       {0xA0, 0x24F},     {0x250, 0x2FF},
                                                   {0x300, 0x36F},     {0x370, 0x3FF},    {0x400, 0x4FF},
                                                   {0x530, 0x58F},     {0x660, 0x669},    {0x2000, 0x206F},
                                                   {0x2100, 0x218F},   {0x2460, 0x24FF},  {0xFF00, 0xFFEF},
                                                   {0x1D400, 0x1D7FF}, {0xFB00, 0xFB06},  {0x1D00, 0x1DBF},
                                                   {0x2200, 0x22FF},   {0xFE30, 0xFE6F},  {0xA720, 0xA7FF},
                                                   {0x3040, 0x30FF}};
  std::mt19937 random(20261216);
  int marked = 0;
  for (int n = 0; n < 5000; ++n) {
    std::string name;
    const int count = 1 + static_cast<int>(random() % 10);
    for (int i = 0; i < count; ++i) {
      if (random() % 40 == 0) {
        name += static_cast<char>(0x80 + random() % 0x80);  // a stray byte
        continue;
      }
      // Mostly ASCII, as names that pass for plain ones are.
      const auto& [first, last] = random() % 2 == 0 ? blocks[0] : blocks[random() % std::size(blocks)];
      append_utf8(name, first + random() % (last - first + 1));
    }
    SCOPED_TRACE(testing::PrintToString(name));
    const std::optional<LatinLookalike> found = find_latin_lookalike(name);
    EXPECT_EQ(latin_lookalike(name), found ? std::optional<std::string>(found->looks_like) : std::nullopt);
    models::FileItem item;
    item.name = name;
    EXPECT_EQ(models::render_json({item}), to_json_text(models::to_json(std::vector<models::FileItem>{item})));
    if (!found) continue;
    ++marked;
    ASSERT_FALSE(found->holds.empty());
    std::set<std::string> held;
    for (const auto& [kind, characters] : found->holds) {
      EXPECT_FALSE(kind.empty());
      EXPECT_FALSE(characters.empty());
      for (const auto& character : characters_of(characters)) {
        EXPECT_NE(name.find(character), std::string::npos) << kind;
        held.insert(character);
      }
    }
    // What it passes for is another name, drawn plain where those
    // characters stand (a word of other letters may keep one as written)
    // and as written elsewhere: each of its characters beyond ASCII is one
    // of the name's, and it holds fewer of those characters than the name.
    size_t held_in_name = 0, held_in_plain = 0;
    for (const auto& character : characters_of(name)) held_in_name += held.count(character);
    for (const auto& character : characters_of(found->looks_like)) {
      held_in_plain += held.count(character);
      if (static_cast<unsigned char>(character[0]) >= 0x80) {
        EXPECT_NE(name.find(character), std::string::npos) << found->looks_like;
      }
    }
    EXPECT_LT(held_in_plain, held_in_name) << found->looks_like;
  }
  // Enough of them are marked for the verdicts to be looked at.
  EXPECT_GT(marked, 100);
}

TEST_F(CodexPlans, LookAlikeNamesOfASyncAreFlaggedAgainstTheTargetFolder) {
  const std::string cyrillic_cop = "\xD1\x81\xD0\xBE\xD1\x80.txt";
  CodexPlan plan = sync_base();
  plan.local_base_path = root_.string();
  // The local Cyrillic name is uploaded beside the server's Latin one, which
  // stays (no deletes): both are in the plan.
  decide_sync_actions(plan, SyncDirection::LocalToRemote, {file_entry(root_.string(), cyrillic_cop, Side{1, 100}, false)},
                      {file_entry("/r", "cop.txt", Side{1, 100}, true)}, false);
  EXPECT_EQ(plan.risks, (std::vector<std::string>{
                            "Names look alike: cop.txt (ASCII) and " + cyrillic_cop + " (Cyrillic, Latin: U+0441 U+043E U+0440)",
                            "Name in other letters looks like cop.txt: " + cyrillic_cop +
                                " (Cyrillic, Latin: U+0441 U+043E U+0440)",
                        }));
  // Both names are marked where the plan lists them, with what tells them
  // apart; the Cyrillic one with what it passes for and what it holds.
  EXPECT_EQ(pending_plan_payload(plan)["lookalikeNames"],
            Json({{"cop.txt", "ASCII"}, {cyrillic_cop, "Cyrillic, Latin: U+0441 U+043E U+0440"}}));
  EXPECT_EQ(pending_plan_payload(plan)["lookalikes"],
            Json({{cyrillic_cop, {{"looksLike", "cop.txt"}, {"holds", {{"Cyrl", "\xD1\x81\xD0\xBE\xD1\x80"}}}}}}));
  // Downloading the Latin one into a folder that holds the Cyrillic one.
  CodexPlan down = sync_base();
  down.local_base_path = root_.string();
  decide_sync_actions(down, SyncDirection::RemoteToLocal, {file_entry(root_.string(), cyrillic_cop, Side{1, 100}, false)},
                      {file_entry("/r", "cop.txt", Side{1, 100}, true)}, false);
  EXPECT_EQ(down.risks.front(), "Names look alike: cop.txt (ASCII) and " + cyrillic_cop +
                                    " (Cyrillic, Latin: U+0441 U+043E U+0440)");
}

TEST_F(CodexPlans, AnUploadNamesAFileBelowTheRemoteFolderAndLocalPathsSayWhatIsWrong) {
  save_profile("h", "site");
  fs::create_directories(p("P"));
  fs::create_directories(p("projP"));
  write_file(p("projP/a.txt"), "a");
  CodexActiveContext context;
  context.local_roots = {p("P"), p("projP")};
  context.active_hosting_id = "h";
  context.active_remote_path = "/www";
  app_.state<CodexBridgeState>().replace_active_context(context);

  // A single file's target that is the remote folder itself, however spelled.
  for (const char* remote : {"", ".", "sub/..", "/www/", "/www/sub/.."}) {
    EXPECT_EQ(error_of([&] {
                tool("quarn_create_upload_plan", {{"localPath", p("projP/a.txt")}, {"remotePath", remote}, {"hostingId", "h"}});
              }),
              "Upload target is the remote folder itself: /www. Name the file to write.")
        << remote;
  }
  // A folder's content may go there.
  EXPECT_EQ(tool("quarn_create_upload_plan", {{"localPath", p("projP")}, {"remotePath", ""}, {"hostingId", "h"}})["actions"][0]["remotePath"],
            "/www/a.txt");

  // A ".." that leaves the folder it starts in is named as such, not as a link.
  const std::string climbing = p("P") + "/../projP/a.txt";
  EXPECT_EQ(error_of([&] { tool("quarn_create_upload_plan", {{"localPath", climbing}, {"remotePath", "a.txt"}}); }),
            "Local path leaves " + p("P") + " through \"..\": " + climbing);
  fs::create_symlink(p("projP/a.txt"), p("P/link.txt"));
  EXPECT_EQ(error_of([&] { tool("quarn_create_upload_plan", {{"localPath", p("P/link.txt")}, {"remotePath", "a.txt"}}); }),
            "Local path goes through a link: " + p("P/link.txt"));
}

// The walk's entries, with the notes it made checked to be none.
std::vector<SyncEntry> walk_without_notes(const std::string& root) {
  std::vector<std::string> risks;
  auto entries = collect_local_sync_entries(root, risks);
  EXPECT_EQ(risks, std::vector<std::string>{}) << root;
  return entries;
}

TEST_F(CodexPlans, LocalWalkIsBoundedAndAllOrNothing) {
  // A file 25 levels down is fine; a folder there is not.
  fs::path deep = root_ / "deep";
  for (int i = 0; i < 24; ++i) deep /= "d";
  fs::create_directories(deep);
  write_file(deep / "f", "x");
  EXPECT_EQ(walk_without_notes(p("deep")).size(), 25u);
  fs::create_directory(deep / "e");
  EXPECT_EQ(error_of([&] { walk_without_notes(p("deep")); }),
            "Local sync exceeds depth limit 24: " + (deep / "e").string());

  fs::create_directories(p("many"));
  for (int i = 0; i < 10000; ++i) write_file(p("many/" + std::to_string(i)), "");
  EXPECT_EQ(walk_without_notes(p("many")).size(), 10000u);
  // A name left out still counts: a flood of them cannot grow the notes.
  write_file(p("many/one\nmore"), "");
  EXPECT_EQ(error_of([&] { walk_without_notes(p("many")); }), "Sync plan exceeds the 10000 file limit");

  ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);
  fs::create_directories(p("ctl"));
  fs::create_symlink(p("ctl"), p("ctl-link"));
  struct Case {
    std::string root, error;
  } cases[] = {
      {p("pipe"), "Sync root must be a directory: " + p("pipe")},
      {p("ctl-link"), "Sync root must be a directory: " + p("ctl-link")},
      {p("gone"), "Inspect " + p("gone") + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { walk_without_notes(c.root); }), c.error);
  EXPECT_EQ(error_of([&] { tool("quarn_create_upload_plan", {{"localPath", p("pipe")}, {"remotePath", "/"}}); }),
            "Sync root must be a directory: " + p("pipe"));
}

TEST_F(CodexPlans, NamesNoPlanCanUseAreLeftOutAsEscapedRisksAndTheRestIsPlanned) {
  // A newline, another control character, bytes that are not UTF-8, a
  // backslash, and a folder with such a name (nothing below it is visited).
  save_profile("h", "site");
  for (const char* folder : {"proj/sub", "proj/dir\rx"}) fs::create_directories(p(folder));
  write_file(p("proj/ok.txt"), "ok");
  write_file(p("proj/sub/fine.txt"), "fine");
  write_file(p("proj/sub/new\nline.txt"), "");
  write_file(p("proj/bad\x01name"), "");
  write_file(p("proj/latin1-\xE9t\xE9.txt"), "");
  write_file(p("proj/back\\slash"), "");
  write_file(p("proj/\xE2\x80\xB9U+000A\xE2\x80\xBA.txt"), "a real name that looks like an escape");
  write_file(p("proj/dir\rx/inner.txt"), "");

  Json plan = tool("quarn_create_upload_plan", {{"localPath", p("proj")}, {"remotePath", "/www"}, {"hostingId", "h"}});
  std::set<std::string> uploads;
  for (const auto& a : plan["actions"]) uploads.insert(a["remotePath"].get<std::string>());
  EXPECT_EQ(uploads, (std::set<std::string>{"/www/ok.txt", "/www/sub/fine.txt",
                                            "/www/\xE2\x80\xB9U+000A\xE2\x80\xBA.txt"}));
  std::set<std::string> risks(plan["risks"].begin(), plan["risks"].end());
  const std::string left = "Name that cannot be mapped excluded: ";
  EXPECT_EQ(risks, (std::set<std::string>{
                       left + "sub/new\xE2\x80\xB9U+000A\xE2\x80\xBAline.txt",
                       left + "bad\xE2\x80\xB9U+0001\xE2\x80\xBAname",
                       left + "latin1-\xE2\x80\xB9" "0xE9\xE2\x80\xBAt\xE2\x80\xB9" "0xE9\xE2\x80\xBA.txt",
                       left + "back\\slash",
                       "The hosting was not connected while planning: files already on the server will not be replaced.",
                       left + "dir\xE2\x80\xB9U+000D\xE2\x80\xBAx",
                   }));
  // Every risk is valid UTF-8 without a control character: one line each.
  for (const auto& r : risks) EXPECT_TRUE(is_valid_utf8(r) && r.find_first_of("\n\r\x01") == std::string::npos) << r;
  // The real name that looks like an escape is kept apart from the escaped newline.
  EXPECT_EQ(escape_name_bytes("\xE2\x80\xB9U+000A\xE2\x80\xBA"),
            "\xE2\x80\xB9U+2039\xE2\x80\xBAU+000A\xE2\x80\xBA");
}

// --- Sync decisions -------------------------------------------------------------------------

// One file, present on either or both sides, planned in both directions.
TEST_F(CodexPlans, SyncDecisionTablesPerDirection) {
  const int64_t t = 1700000040;  // a whole minute
  struct Case {
    const char* label;
    std::optional<Side> local, remote;
    bool deletes;
    const char* up;    // action type, then reason, localToRemote
    const char* up_reason;
    const char* down;  // remoteToLocal
    const char* down_reason;
  } cases[] = {
      {"new locally", Side{5, t}, {}, false, "uploadNewFile", "Local file does not exist remotely.", "localOnlyFile",
       "Local-only file; delete section is not enabled."},
      {"new remotely", {}, Side{5, t}, false, "remoteOnlyFile", "Remote-only file; delete section is not enabled.",
       "downloadNewFile", "Remote file does not exist locally."},
      {"to delete locally", Side{5, t}, {}, true, "uploadNewFile", "Local file does not exist remotely.",
       "deleteLocalFile", "Local-only file selected for delete section."},
      {"to delete remotely", {}, Side{5, t}, true, "deleteRemoteFile", "Remote-only file selected for delete section.",
       "downloadNewFile", "Remote file does not exist locally."},
      {"sizes differ", Side{5, t}, Side{6, t}, false, "uploadChangedFile", "Local and remote file sizes differ.",
       "downloadChangedFile", "Remote and local file sizes differ."},
      {"same", Side{5, t}, Side{5, t}, true, "skipSameFile", "Local and remote sizes match, and remote mtime is not older.",
       "skipSameFile", "Remote and local sizes match, and local mtime is not older."},
      {"remote time unknown", Side{5, t}, Side{5, std::nullopt}, false, "uploadChangedFile",
       "Sizes match, but modification times could not be verified safely.", "downloadChangedFile",
       "Sizes match, but modification times could not be verified safely."},
      {"newer locally", Side{5, t + 60}, Side{5, t}, false, "uploadChangedFile",
       "Local file has a newer mtime than the remote file.", "skipSameFile",
       "Remote and local sizes match, and local mtime is not older."},
      {"newer remotely", Side{5, t}, Side{5, t + 60}, false, "skipSameFile",
       "Local and remote sizes match, and remote mtime is not older.", "downloadChangedFile",
       "Remote file has a newer mtime than the local file."},
      // The listing shows the minute the local file was written in: not newer.
      {"same minute", Side{5, t + 56}, Side{5, t}, false, "skipSameFile",
       "Local and remote sizes match, and remote mtime is not older.", "skipSameFile",
       "Remote and local sizes match, and local mtime is not older."},
      {"seconds listed", Side{5, t + 56}, Side{5, t, false}, false, "uploadChangedFile",
       "Local file has a newer mtime than the remote file.", "skipSameFile",
       "Remote and local sizes match, and local mtime is not older."},
  };
  const std::set<std::string> destructive = {"uploadChangedFile", "downloadChangedFile", "deleteLocalFile",
                                             "deleteRemoteFile"};
  for (const auto& c : cases) {
    for (auto direction : {SyncDirection::LocalToRemote, SyncDirection::RemoteToLocal}) {
      const bool up = direction == SyncDirection::LocalToRemote;
      SCOPED_TRACE(std::string(c.label) + (up ? " up" : " down"));
      CodexPlan plan = sync_base();
      plan.local_base_path = root_.string();
      std::vector<SyncEntry> local, remote;
      if (c.local) local.push_back(file_entry(root_.string(), "f.txt", *c.local, false));
      if (c.remote) remote.push_back(file_entry("/r", "f.txt", *c.remote, true));
      decide_sync_actions(plan, direction, local, remote, c.deletes);
      ASSERT_EQ(plan.actions.size(), 1u);
      const CodexPlanAction& a = plan.actions[0];
      EXPECT_EQ(a.action_type, up ? c.up : c.down);
      EXPECT_EQ(a.reason, up ? c.up_reason : c.down_reason);
      EXPECT_EQ(a.destructive, destructive.count(a.action_type) == 1);
      // Each side's path only where the action has that side; the source's size.
      const bool has_local = c.local || a.action_type == "downloadNewFile";
      const bool has_remote = c.remote || a.action_type == "uploadNewFile";
      EXPECT_EQ(a.local_path, has_local ? std::optional<std::string>(p("f.txt")) : std::nullopt);
      EXPECT_EQ(a.remote_path, has_remote ? std::optional<std::string>("/r/f.txt") : std::nullopt);
      const auto& source = up ? (c.local ? c.local : c.remote) : (c.remote ? c.remote : c.local);
      EXPECT_EQ(a.size, source->size);
      EXPECT_EQ(plan.kind, up ? kSyncLocalToRemote : kSyncRemoteToLocal);
      std::vector<std::string> expected_risks;
      if (a.action_type == "deleteRemoteFile") {
        expected_risks.push_back("Remote-only file will be deleted if this sync delete section is confirmed: f.txt");
      }
      if (a.action_type == "deleteLocalFile") {
        expected_risks.push_back("Local-only file will be deleted if this sync delete section is confirmed: f.txt");
      }
      if (c.deletes) {
        expected_risks.push_back(up ? "Remote delete actions require a separate destructive confirmation."
                                    : "Local delete actions require a separate destructive confirmation.");
      }
      EXPECT_EQ(plan.risks, expected_risks);
    }
  }
}

TEST_F(CodexPlans, ProtectedPathsAreNeverPlanned) {
  const std::string l = root_.string(), r = "/r";
  Side s{1, 100};
  std::vector<SyncEntry> local = {
      folder_entry(l, "lnk", true),  // a link locally, a folder remotely
      file_entry(l, "A.txt", s, false),
      folder_entry(l, "dir"),
      file_entry(l, "dir/x", s, false),
      file_entry(l, "app.log", s, false),
  };
  std::vector<SyncEntry> remote = {
      folder_entry(r, "lnk"),
      file_entry(r, "lnk/inside.txt", s, true),
      file_entry(r, "a.txt", s, true),
      folder_entry(r, "dir"),
      folder_entry(r, "dir/fifo", true),
      file_entry(r, "dir/fifo/below", s, true),
  };
  for (auto direction : {SyncDirection::LocalToRemote, SyncDirection::RemoteToLocal}) {
    CodexPlan plan = sync_base();
    plan.local_base_path = l;
    plan.remote_base_path = r;
    decide_sync_actions(plan, direction, local, remote, true);
    for (const auto& a : plan.actions) {
      for (const auto& path : {a.local_path, a.remote_path}) {
        EXPECT_TRUE(!path || (path->find("lnk") == std::string::npos && path->find("fifo") == std::string::npos))
            << *path;
      }
    }
    // Names differing in case do not pair; everything else is planned once.
    std::vector<std::string> types;
    for (const auto& a : plan.actions) types.push_back(a.action_type + " " + a.local_path.value_or(a.remote_path.value_or("")));
    std::sort(types.begin(), types.end());
    if (direction == SyncDirection::LocalToRemote) {
      EXPECT_EQ(types, (std::vector<std::string>{"deleteRemoteFile /r/a.txt", "uploadNewFile " + l + "/A.txt",
                                                 "uploadNewFile " + l + "/app.log", "uploadNewFile " + l + "/dir/x"}));
      EXPECT_EQ(plan.risks, (std::vector<std::string>{
                                "Link or special file and its subtree excluded: lnk",
                                "Link or special file and its subtree excluded: dir/fifo",
                                "Review risky local file before sync: app.log",
                                "Remote-only file will be deleted if this sync delete section is confirmed: a.txt",
                                "Remote delete actions require a separate destructive confirmation."}))
          << "risky notes in the order met (A.txt, dir/x, app.log)";
    } else {
      EXPECT_EQ(types, (std::vector<std::string>{"deleteLocalFile " + l + "/A.txt", "deleteLocalFile " + l + "/app.log",
                                                 "deleteLocalFile " + l + "/dir/x", "downloadNewFile " + l + "/a.txt"}));
    }
  }
  // A file on one side and a folder on the other, outside any excluded path.
  std::vector<SyncEntry> folder_remote = {folder_entry(r, "A.txt")};
  CodexPlan plan = sync_base();
  EXPECT_EQ(error_of([&] { decide_sync_actions(plan, SyncDirection::LocalToRemote, local, folder_remote, false); }),
            "File/directory conflict in sync: A.txt");
  EXPECT_TRUE(is_protected("lnk/a/b", {"lnk"}));
  EXPECT_FALSE(is_protected("lnkx/a", {"lnk"}));
}

// --- The guard's rules and local half -------------------------------------------------------

TEST_F(CodexPlans, NamesBasesAndRemoteEntryKinds) {
  struct Name {
    std::string name;
    bool valid;
  } names[] = {{"a.txt", true}, {"é", true},      {"", false},        {".", false},     {"..", false},
               {"a/b", false},  {"a\\b", false}, {"a\x1f", false},   {"a\x7f", false}, {"a\xc2\x85", false},
               {"a\xc2\xa0", true}, {"\xff", false}, {"...", true}};
  for (const auto& n : names) EXPECT_EQ(valid_sync_name(n.name), n.valid) << n.name;

  const char* refused = "Sync requires an absolute remote directory with valid components";
  for (const char* ok : {"/", "/a/b/", "/a", "/a b"}) EXPECT_EQ(error_of([&] { validate_remote_base(ok); }), "(no error)") << ok;
  for (const char* bad : {"", "//", "/a//b", "/a/./b", "a/b", "/a/../b"}) {
    EXPECT_EQ(error_of([&] { validate_remote_base(bad); }), refused) << bad;
  }

  struct Kind {
    std::optional<bool> link;
    std::optional<std::string> permissions;
    std::string result;
  } kinds[] = {
      {false, "100644", "0"}, {false, "40755", "0"},  {true, "100644", "1"},   {false, "120777", "1"},
      {false, "+10644", "1"}, {false, "rwxr-xr-x", "0"}, {true, "rwxr-xr-x", "1"}, {false, "+", "0"},
      {false, "", "0"},       {false, std::nullopt, "0"}, {std::nullopt, "100644", "Unknown file type in sync listing: n"},
  };
  for (const auto& k : kinds) {
    models::FileItem item;
    item.name = "n";
    item.is_symlink = k.link;
    item.permissions = k.permissions;
    std::string got;
    try {
      got = opaque_remote(item) ? "1" : "0";
    } catch (const Error& e) {
      got = e.text();
    }
    EXPECT_EQ(got, k.result) << k.permissions.value_or("-");
  }
}

TEST_F(CodexPlans, LocalVersionsAndHandlesRefuseLinksAndSeeEveryChange) {
  const std::string base = p("base");
  fs::create_directories(base + "/sub");
  write_file(base + "/sub/f.txt", "content");
  auto v1 = local_version(base, "sub/f.txt");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->sha256, "ed7002b439e9ac845f22357d822bac1444730fbdb6016d3ec9432297b9ec9f73");
  EXPECT_EQ(v1->size, 7u);
  EXPECT_TRUE(v1->local_identity);
  EXPECT_EQ(local_version(base, "sub/f.txt"), v1);

  // Touched only, or replaced by a copy with the same content: another version.
  struct timespec times[2] = {{0, UTIME_OMIT}, {v1->modified.value_or(0), 1}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (base + "/sub/f.txt").c_str(), times, 0), 0);
  auto touched = local_version(base, "sub/f.txt");
  EXPECT_NE(touched, v1);
  EXPECT_EQ(touched->sha256, v1->sha256);
  write_file(base + "/sub/g.txt", "content");
  fs::rename(base + "/sub/g.txt", base + "/sub/f.txt");
  EXPECT_NE(local_version(base, "sub/f.txt"), touched);

  EXPECT_EQ(local_version(base, "missing/f.txt"), std::nullopt);
  EXPECT_EQ(local_version(base, "sub/none"), std::nullopt);
  EXPECT_FALSE(local_present(base, "missing/f.txt"));
  fs::create_symlink("/etc/hostname", base + "/sub/link");
  EXPECT_TRUE(local_present(base, "sub/link"));
  EXPECT_EQ(error_of([&] { local_version(base, "sub/link"); }),
            "Open sync file sub/link: Too many levels of symbolic links (os error 40)");
  ASSERT_EQ(::mkfifo((base + "/sub/pipe").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { local_version(base, "sub/pipe"); }), "Expected a regular file: sub/pipe");
  EXPECT_EQ(error_of([&] { local_version(base, ""); }), "Invalid local sync path");

  // A folder on the way swapped for a link, or a base reached through a link.
  fs::rename(base + "/sub", p("moved"));
  fs::create_directory_symlink(p("moved"), base + "/sub");
  EXPECT_EQ(error_of([&] { local_version(base, "sub/f.txt"); }).rfind("Open sync parent for sub/f.txt: ", 0), 0u);
  fs::create_directory_symlink(base, p("base-link"));
  EXPECT_EQ(error_of([&] { local_present(p("base-link"), "sub/f.txt"); }), "Local sync root changed: " + p("base-link"));
}

TEST_F(CodexPlans, HostCheckSeesProfileAndRootChanges) {
  save_profile("h", "site");
  fs::create_directories(p("root"));
  CodexPlan plan = sync_base();
  plan.local_base_path = p("root");
  plan.host_identity = hosting_identity("h");
  plan.local_root_identity = root_identity(p("root"));
  EXPECT_EQ(error_of([&] { check_plan_host(app_, plan); }), "(no error)");

  fs::rename(p("root"), p("old-root"));  // kept, so its inode is not reused at once
  fs::create_directories(p("root"));
  EXPECT_EQ(error_of([&] { check_plan_host(app_, plan); }), "The local directory has been replaced. Create a new sync plan.");
  plan.local_root_identity = root_identity(p("root"));
  save_profile("h", "site renamed");
  EXPECT_EQ(error_of([&] { check_plan_host(app_, plan); }), "Hosting changed after the plan was prepared. Create a new plan.");

  plan.host_identity = hosting_identity("h");
  fs::remove(p("root"));
  EXPECT_EQ(error_of([&] { check_plan_host(app_, plan); }), "Inspect sync root: No such file or directory (os error 2)");
  fs::create_directory_symlink(p("moved"), p("root"));
  EXPECT_EQ(error_of([&] { check_plan_host(app_, plan); }), "Sync root is no longer a directory");
  CodexPlan no_host = plan;
  no_host.hosting_id.reset();
  EXPECT_EQ(error_of([&] { check_plan_host(app_, no_host); }), "Plan is missing hostingId");
  // Upload plans carry no root identity: only the profile is checked.
  CodexPlan upload = plan;
  upload.local_root_identity.reset();
  EXPECT_EQ(error_of([&] { check_plan_host(app_, upload); }), "(no error)");
}
