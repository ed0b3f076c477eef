#pragma once
// The command dispatcher: one table of every command the interface may call,
// each with its run kind. Main commands run inside `dispatch` on the caller's
// (main) thread; task commands are moved to the runtime and answer when done.
// Every invocation is answered exactly once.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/args.h"
#include "lib/window.h"
#include "util/json.h"

namespace quarn {

// A value already written as JSON text (compact, exactly as to_json_text
// would write it), for answers too large to build as a Json value first.
struct RawJson {
  std::string text;
};

// What a handler answers: a Json value, or the same value already rendered.
struct Answer {
  Answer(Json v) : value(std::move(v)) {}
  Answer(RawJson r) : value(nullptr), rendered(std::move(r.text)) {}

  Json value;
  std::optional<std::string> rendered;
};

struct Outcome {
  bool ok = true;
  Json value;         // the result when ok (null when it came rendered)
  std::string error;  // the error text otherwise
  std::optional<std::string> rendered;  // the result's text, when the handler rendered it

  static Outcome success(Json v) { return Outcome{true, std::move(v), {}, std::nullopt}; }
  static Outcome success(Answer a) { return Outcome{true, std::move(a.value), {}, std::move(a.rendered)}; }
  static Outcome failure(std::string e) { return Outcome{false, nullptr, std::move(e), std::nullopt}; }
};

// The text of an answer as the hosts send it: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}. Large answers take a while: run it on the thread
// that produced the outcome, not on a host's main loop.
std::string reply_text(Outcome out);

using Responder = std::function<void(Outcome)>;

struct Invocation {
  std::string cmd;
  Json args;
  std::shared_ptr<Window> window;
  Responder respond;
};

struct CommandContext {
  App& app;
  std::shared_ptr<Window> window;
};

enum class RunKind { Main, Task };

// A command handler reads its arguments through Args and answers a JSON value
// (null for commands without one) or its rendered text (RawJson), or throws
// Error with its failure text.
using Handler = std::function<Answer(Args&, CommandContext&)>;

struct CommandSpec {
  std::string name;
  RunKind kind;
  Handler handler;
};

class CommandTable {
 public:
  void add(std::string name, RunKind kind, Handler handler);
  // Replaces the handler of a command already in the table (keeps its kind).
  void replace(const std::string& name, Handler handler);
  const CommandSpec* find(const std::string& name) const;
  const std::vector<CommandSpec>& all() const { return specs_; }

 private:
  std::vector<CommandSpec> specs_;
  std::map<std::string, size_t> index_;
};

// Handler for a command whose family this build does not include yet: reads
// nothing further and fails with "{name} is not available in this build".
[[noreturn]] void not_available(const Args& args);

// Runs the handler and turns its result or failure into an Outcome.
Outcome run_handler(const CommandSpec& spec, const Json& args, CommandContext& ctx);

// True when the name is in the table (the invocation has been or will be
// answered); false otherwise, and the caller answers "Command {} not found".
bool dispatch(App& app, const CommandTable& table, Invocation inv);

// dispatch() plus the not-found answer.
void dispatch_or_reject(App& app, const CommandTable& table, Invocation inv);

}  // namespace quarn
