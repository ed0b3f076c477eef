// The native interface commands: the context-menu payload and its native
// ids, opening local items (launch paths stood in by scripts on PATH and a
// .desktop entry), and the shell facility allow-list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/command_table.h"
#include "lib/dispatcher.h"
#include "app/startup.h"
#include "shell/facilities.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A Window whose popup_context_menu shows nothing: it records each request (menu, x and y) in
// `shown` and returns an empty string. Tests read `shown` to see exactly what the command handed
// to the window.
class RecordingWindow : public Window {
 public:
  std::string label() const override { return "main"; }
  std::string popup_context_menu(const Json& menu, double x, double y) override {
    shown.push_back(Json{{"menu", menu}, {"x", x}, {"y", y}});
    return {};
  }
  std::vector<Json> shown;
};

// Each event is kept as "name payload" in one string, so a test can compare the whole delivery
// sequence, in order, with one vector.
struct EventRecorder : EventSink {
  std::vector<std::string> seen;
  void deliver(const std::string& e, const std::string& p) override { seen.push_back(e + " " + p); }
};

// Each test gets a fresh App, the full command table and a recording window. run finds a command
// by name and calls its handler through run_handler, with a context joining app_ and window_.
class UiCommands : public ::testing::Test {
 protected:
  Outcome run(const std::string& cmd, const Json& args) {
    const CommandSpec* spec = table_.find(cmd);
    EXPECT_NE(spec, nullptr);
    CommandContext ctx{app_, window_};
    return run_handler(*spec, args, ctx);
  }
  // Besides running the command, this asserts that it failed and returns its error text for
  // comparison.
  std::string error_of(const std::string& cmd, const Json& args) {
    Outcome out = run(cmd, args);
    EXPECT_FALSE(out.ok) << cmd << " " << args;
    return out.error;
  }

  App app_;
  CommandTable table_ = build_command_table();
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
};

// Builds an action item in object form. The label is "L " + name so the tests can see that labels
// pass through unchanged, and the shortcut defaults to JSON null.
Json action(const std::string& name, const Json& shortcut = nullptr, bool enabled = true) {
  return Json{{"kind", "action"}, {"action", name}, {"label", "L " + name}, {"shortcut", shortcut}, {"enabled", enabled}};
}

// A menu whose one entry is `submenus` submenus inside one another.
Json nested_menu(size_t submenus) {
  // The innermost list holds a single action named "deep". nested_menu(0) is that bare list, and
  // nested_menu(2) puts the action two submenus down.
  Json items = Json::array({action("deep")});
  for (size_t i = 0; i < submenus; ++i) {
    // The old list is moved into the new submenu before `items` is reassigned, so each level holds
    // the one inside it.
    items = Json::array({Json{{"kind", "submenu"}, {"label", "S"}, {"items", std::move(items)}}});
  }
  return Json{{"id", "m"}, {"items", std::move(items)}, {"x", 0}, {"y", 0}};
}

// Puts `dir` first on PATH for the life of the object.
class PathPrefix {
 public:
  // Saves PATH (an empty string when unset) and puts `dir` in front with a ':' separator, so a
  // command name is looked up in `dir` first. The destructor writes the saved value back.
  explicit PathPrefix(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~PathPrefix() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// Prefixes a /bin/sh line and sets mode 0755 so that exec can run the file directly.
void write_script(const fs::path& p, const std::string& body) {
  test::write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// Waits until the file holds `expected` (the launched program writes it in
// its own time, and a busy machine can take long to start a program); answers
// what it held last.
std::string wait_for_text(const fs::path& p, const std::string& expected, std::chrono::milliseconds limit = 60s) {
  // steady_clock keeps the deadline unaffected by changes to the wall clock.
  auto end = std::chrono::steady_clock::now() + limit;
  std::string text;
  for (;;) {
    // The error_code overload keeps a missing or unreadable path from throwing while the program
    // has not yet written the file.
    std::error_code ec;
    if (fs::exists(p, ec)) text = test::read_file(p);
    // Returns on a match or once the deadline has passed, giving the last text read, so a failed
    // EXPECT_EQ shows what was there. With the default 60 s and 20 ms sleeps, that is about 3000
    // checks at most.
    if (text == expected || std::chrono::steady_clock::now() > end) return text;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

// Each action's "action" key becomes a native id "quarn-context-menu:<menu id>:<action>".
// Separators pass through unchanged, and submenus are rebuilt with the same rule. "Cmd+Shift+C" is
// shown as "Ctrl+Shift+C", while "F5" and a null shortcut pass through unchanged. The command
// itself answers null.
TEST_F(UiCommands, ContextMenuIsBuiltWithNativeIdsAndShortcutsInThisSystemsWords) {
  Json items = Json::array({action("copy", "Cmd+Shift+C"), Json{{"kind", "separator"}},
                            Json{{"kind", "submenu"}, {"label", "More"},
                                 {"items", Json::array({action("open:with", "F5", false)})}},
                            action("plain")});
  // x is given as the integer 12 and y as the fraction 34.5. Both must reach the window as
  // numbers.
  Outcome out = run("ui_show_context_menu", Json{{"payload", Json{{"id", "m1"}, {"items", items}, {"x", 12}, {"y", 34.5}}}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, nullptr);
  ASSERT_EQ(window_->shown.size(), 1u);
  const Json& shown = window_->shown[0];
  EXPECT_EQ(shown["x"], 12.0);  // JSON integers are accepted
  EXPECT_EQ(shown["y"], 34.5);
  EXPECT_EQ(shown["menu"], Json::parse(R"({"id":"m1","items":[
    {"kind":"action","id":"quarn-context-menu:m1:copy","label":"L copy","shortcut":"Ctrl+Shift+C","enabled":true},
    {"kind":"separator"},
    {"kind":"submenu","label":"More","items":[
      {"kind":"action","id":"quarn-context-menu:m1:open:with","label":"L open:with","shortcut":"F5","enabled":false}]},
    {"kind":"action","id":"quarn-context-menu:m1:plain","label":"L plain","shortcut":null,"enabled":true}]})"));
}

// A malformed payload must fail with the exact prefixed message and show nothing. A valid one must
// be shown exactly once. The "array forms" case gives the payload and its items as positional
// arrays instead of objects.
TEST_F(UiCommands, ContextMenuPayloadCases) {
  const std::string prefix = "invalid args `payload` for command `ui_show_context_menu`: ";
  struct Case {
    const char* name;
    Json payload;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"empty items", Json{{"id", "m"}, {"items", Json::array()}, {"x", 0}, {"y", 0}}, ""},
      {"array forms", Json::array({"m", Json::array({Json::array({"action", "a", "A", nullptr, true}),
                                                      Json::array({"separator"})}),
                                   1, 2}),
       ""},
      {"unknown kind", Json{{"id", "m"}, {"items", Json::array({Json{{"kind", "checkbox"}}})}, {"x", 0}, {"y", 0}},
       prefix + "unknown variant `checkbox`, expected one of `action`, `separator`, `submenu`"},
      {"missing kind", Json{{"id", "m"}, {"items", Json::array({Json{{"label", "x"}}})}, {"x", 0}, {"y", 0}},
       prefix + "missing field `kind`"},
      {"action without enabled",
       Json{{"id", "m"}, {"items", Json::array({Json{{"kind", "action"}, {"action", "a"}, {"label", "A"}}})},
            {"x", 0}, {"y", 0}},
       prefix + "missing field `enabled`"},
      {"bad item deep in a submenu",
       Json{{"id", "m"},
            {"items", Json::array({action("ok"), Json{{"kind", "submenu"}, {"label", "S"},
                                                      {"items", Json::array({Json{{"kind", "action"}}})}}})},
            {"x", 0}, {"y", 0}},
       prefix + "missing field `action`"},
      {"missing y", Json{{"id", "m"}, {"items", Json::array()}, {"x", 0}}, prefix + "missing field `y`"},
      {"text x", Json{{"id", "m"}, {"items", Json::array()}, {"x", "1"}, {"y", 0}},
       prefix + "invalid type: string \"1\", expected f64"},
      {"sixteen levels", nested_menu(15), ""},
      {"seventeen levels", nested_menu(16), prefix + "menu nested deeper than 16 levels"},
  };
  for (const auto& c : cases) {
    // Clearing first makes each case's count cover that case alone.
    window_->shown.clear();
    Outcome out = run("ui_show_context_menu", Json{{"payload", c.payload}});
    if (c.error.empty()) {
      EXPECT_TRUE(out.ok) << c.name << ": " << out.error;
      EXPECT_EQ(window_->shown.size(), 1u) << c.name;
    } else {
      EXPECT_EQ(out.error, c.error) << c.name;
      // The whole tree is checked, including items deep inside submenus, before the window is
      // asked to show anything.
      EXPECT_TRUE(window_->shown.empty()) << c.name << ": nothing may be shown";
    }
  }
}

// The native id "quarn-context-menu:a:b:act:ion" loses its prefix, and the rest is split at its
// first colon. So menu id "a:b" comes back as id "a" with action "b:act:ion". Menu id "plain"
// splits cleanly into "plain" and "act:ion". Each click is delivered to the sinks as a
// quarn-context-menu-action event with a JSON payload.
TEST_F(UiCommands, ClickedIdsSplitAtTheFirstColonOfTheMenuId) {
  auto sink = std::make_shared<EventRecorder>();
  app_.add_sink(sink);
  Json items = Json::array({action("act:ion")});
  ASSERT_TRUE(run("ui_show_context_menu", Json{{"payload", Json{{"id", "a:b"}, {"items", items}, {"x", 0}, {"y", 0}}}}).ok);
  // The id is taken from what the window recorded, the same string the native menu would report on
  // a click.
  on_menu_event(app_, window_->shown.at(0)["menu"]["items"][0]["id"].get<std::string>());
  ASSERT_TRUE(run("ui_show_context_menu", Json{{"payload", Json{{"id", "plain"}, {"items", items}, {"x", 0}, {"y", 0}}}}).ok);
  on_menu_event(app_, window_->shown.at(1)["menu"]["items"][0]["id"].get<std::string>());
  EXPECT_EQ(sink->seen, (std::vector<std::string>{
                            R"(quarn-context-menu-action {"id":"a","action":"b:act:ion"})",
                            R"(quarn-context-menu-action {"id":"plain","action":"act:ion"})",
                        }));
}

// Each bad request must be refused with its exact text before anything is launched. The
// application must be an absolute path to an existing regular file whose name ends in ".desktop"
// in lowercase. A missing application gets the same message, not the OS error.
TEST_F(UiCommands, OpenLocalItemRefusals) {
  test::TempDir dir;
  test::write_file(dir / "file.txt", "x");
  fs::create_directories(dir / "folder.desktop");
  test::write_file(dir / "Upper.DESKTOP", "[Desktop Entry]\n");
  // A `code` that records being run: none of the refusals may reach it.
  write_script(dir / "code", "echo \"$@\" > '" + (dir / "ran").string() + "'\n");
  // With the recorder first on PATH, any launch of `code` would leave a "ran" file.
  PathPrefix path(dir.path());
  const std::string file = (dir / "file.txt").string();
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"relative path", Json{{"path", "file.txt"}, {"action", "vsCode"}}, "An absolute local path is required."},
      {"empty path", Json{{"path", ""}, {"action", "vsCode"}}, "An absolute local path is required."},
      {"missing item", Json{{"path", (dir / "nope").string()}, {"action", "vsCode"}},
       "No such file or directory (os error 2)"},
      {"unknown action", Json{{"path", file}, {"action", "edit"}},
       "invalid args `action` for command `ui_open_local_item`: unknown variant `edit`, expected one of `open`, "
       "`reveal`, `vsCode`, `chooseApplication`"},
      {"no application", Json{{"path", file}, {"action", "chooseApplication"}, {"application", nullptr}},
       "Choose an application."},
      {"relative application", Json{{"path", file}, {"action", "chooseApplication"}, {"application", "x.desktop"}},
       "Select a Linux application (.desktop file)."},
      {"capital extension",
       Json{{"path", file}, {"action", "chooseApplication"}, {"application", (dir / "Upper.DESKTOP").string()}},
       "Select a Linux application (.desktop file)."},
      {"folder named .desktop",
       Json{{"path", file}, {"action", "chooseApplication"}, {"application", (dir / "folder.desktop").string()}},
       "Select a Linux application (.desktop file)."},
      {"missing application",
       Json{{"path", file}, {"action", "chooseApplication"}, {"application", (dir / "gone.desktop").string()}},
       "Select a Linux application (.desktop file)."},
  };
  // A missing item reports the OS error text for ENOENT. An unknown action lists the four accepted
  // names.
  for (const auto& c : cases) EXPECT_EQ(error_of("ui_open_local_item", c.args), c.error) << c.name;
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

// On success the launcher receives the item path as its only argument. On failure, its stderr is
// returned trimmed of surrounding spaces, or an empty text if there was none. A launcher that
// keeps running does not hold the command up. No `code` on PATH, or one that cannot be executed,
// gives the not-installed message.
TEST_F(UiCommands, OpenWithCodeReportsItsFailureAndNeverWaitsOnALauncherThatStaysOpen) {
  test::TempDir dir;
  test::write_file(dir / "file.txt", "x");
  const std::string file = (dir / "file.txt").string();
  fs::create_directories(dir / "bin");
  PathPrefix path(dir / "bin");
  Json args{{"path", file}, {"action", "vsCode"}};

  // printf writes one argument per line, so "file\n" in the args file proves exactly one argument
  // was passed.
  write_script(dir / "bin" / "code", "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n");
  Outcome ok = run("ui_open_local_item", args);
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(test::read_file(dir / "args"), file + "\n");

  write_script(dir / "bin" / "code", "echo '  cannot open: denied  ' >&2\nexit 3\n");
  // The surrounding spaces and the newline on stderr are trimmed away, and exit status 3 makes the
  // call fail.
  EXPECT_EQ(error_of("ui_open_local_item", args), "cannot open: denied");
  write_script(dir / "bin" / "code", "exit 1\n");
  // Exiting 1 with nothing on stderr still fails, but with an empty error text.
  EXPECT_EQ(error_of("ui_open_local_item", args), "");

  // A launcher that stays open until the test lets it go (30 s at most).
  const fs::path hold = dir / "hold";
  test::write_file(hold, "");
  // The script checks for the hold file every 0.1 s, at most 300 times, so it ends within 30 s
  // even if the test stops early.
  write_script(dir / "bin" / "code", "i=0\nwhile [ -e '" + hold.string() +
                                         "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run("ui_open_local_item", args).ok);
  // Returning within 3 s while the script still loops shows the command does not wait for the
  // launcher to exit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // With the hold file removed, the looping script exits within about 0.1 s.
  fs::remove(hold);

  fs::remove(dir / "bin" / "code");
  // PATH now holds only the emptied bin directory, so no other `code` elsewhere can be found.
  setenv("PATH", (dir / "bin").c_str(), 1);
  EXPECT_EQ(error_of("ui_open_local_item", args), "Visual Studio Code is not installed (no `code` command found).");
  // A `code` that cannot be run is as good as none.
  test::write_file(dir / "bin" / "code", "not a program");
  EXPECT_EQ(error_of("ui_open_local_item", args), "Visual Studio Code is not installed (no `code` command found).");
}

// The entry's Exec line runs the script with %f, which receives the item path. The launch does not
// wait for the program, so the test polls for the file it writes.
TEST_F(UiCommands, ChosenApplicationEntryOpensTheItem) {
  test::TempDir dir;
  test::write_file(dir / "file.txt", "x");
  write_script(dir / "viewer.sh", "printf '%s\\n' \"$@\" > '" + (dir / "opened").string() + "'\n");
  test::write_file(dir / "viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" +
                                               (dir / "viewer.sh").string() + " %f\n");
  Outcome out = run("ui_open_local_item", Json{{"path", (dir / "file.txt").string()},
                                               {"action", "chooseApplication"},
                                               {"application", (dir / "viewer.desktop").string()}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(wait_for_text(dir / "opened", (dir / "file.txt").string() + "\n"), (dir / "file.txt").string() + "\n");
}

// The link's target does not exist, yet the item check must accept the link itself. With no
// session bus address the launcher may fail, so the test only checks that neither item-check error
// was returned.
TEST_F(UiCommands, RevealAcceptsABrokenSymbolicLink) {
  test::TempDir dir;
  fs::create_symlink(dir / "missing-target", dir / "link");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  Outcome out = run("ui_open_local_item", Json{{"path", (dir / "link").string()}, {"action", "reveal"}});
  // It gets past the item check to the launcher (which may find no file manager here).
  EXPECT_NE(out.error, "No such file or directory (os error 2)");
  EXPECT_NE(out.error, "An absolute local path is required.");
}

// The match is exact: a trailing space, a different case or an empty name is refused, as are other
// commands of the same plugins.
TEST(ShellFacilities, OnlyTheAllowListAnswers) {
  for (const char* allowed : {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open",
                              "plugin:dialog|confirm", "plugin:shell|open", "plugin:window|start_dragging",
                              "plugin:app|name", "plugin:app|version"}) {
    EXPECT_TRUE(shell::facility_allowed(allowed)) << allowed;
  }
  for (const char* refused : {"plugin:dialog|save", "plugin:dialog|ask", "plugin:dialog|message",
                              "plugin:updater|check", "plugin:shell|execute", "plugin:shell|spawn", "plugin:fs|read",
                              "plugin:event|listen ", "PLUGIN:APP|NAME", ""}) {
    EXPECT_FALSE(shell::facility_allowed(refused)) << refused;
  }
  // The refusal text begins with the requested name and ends with a fixed reason.
  EXPECT_EQ(shell::facility_refusal("plugin:dialog|save"),
            "plugin:dialog|save not allowed: the application's capability does not include this command");
}
