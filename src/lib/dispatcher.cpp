/*
 * Implements the command table and dispatch. CommandTable keeps specs in insertion order, with a
 * name-to-position map. dispatch runs Main commands inline and hands Task commands to the runtime,
 * counting them in command_drain. run_handler turns any return or exception into an Outcome, and
 * reply_text writes the final answer text.
 */
#include "lib/dispatcher.h"

#include <stdexcept>

#include "lib/command_drain.h"

namespace quarn {

void CommandTable::add(std::string name, RunKind kind, Handler handler) {
  // Duplicates throw logic_error. The map stores positions in specs_, which only grows.
  if (index_.count(name)) throw std::logic_error("command added twice: " + name);
  index_[name] = specs_.size();
  specs_.push_back(CommandSpec{std::move(name), kind, std::move(handler)});
}

void CommandTable::replace(const std::string& name, Handler handler) {
  auto it = index_.find(name);
  if (it == index_.end()) throw std::logic_error("no such command: " + name);
  // Only the handler changes; name and kind stay.
  specs_[it->second].handler = std::move(handler);
}

const CommandSpec* CommandTable::find(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &specs_[it->second];
}

std::string reply_text(Outcome out) {
  // Rendered text "[1,2]" becomes {"ok":true,"value":[1,2]} without parsing it.
  if (out.ok && out.rendered) {
    // Written around the rendered value in place: the same bytes as dumping
    // {"ok":true,"value":VALUE}.
    static constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
    std::string text = std::move(*out.rendered);
    // One reservation covers both the inserted head and the closing brace.
    text.reserve(text.size() + kHead.size() + 1);
    text.insert(0, kHead);
    text.push_back('}');
    return text;
  }
  Json answer = Json::object();
  answer["ok"] = out.ok;
  if (out.ok) {
    answer["value"] = std::move(out.value);
  } else {
    answer["error"] = std::move(out.error);
  }
  return to_json_text(answer);
}

void not_available(const Args& args) { throw Error(args.command() + " is not available in this build"); }

Outcome run_handler(const CommandSpec& spec, const Json& args_json, CommandContext& ctx) {
  try {
    // Built inside the try, so argument errors also become failures; Args keeps a reference to
    // args_json, which outlives it here.
    Args args(args_json, spec.name);
    return Outcome::success(spec.handler(args, ctx));
  } catch (const Error& e) {
    // Error texts pass unchanged; other standard exceptions get "command failed: " in front.
    return Outcome::failure(e.text());
  } catch (const std::exception& e) {
    return Outcome::failure(std::string("command failed: ") + e.what());
  } catch (...) {
    return Outcome::failure("command failed");
  }
}

bool dispatch(App& app, const CommandTable& table, Invocation inv) {
  const CommandSpec* spec = table.find(inv.cmd);
  if (!spec) return false;
  // Answered on the caller's thread before dispatch returns.
  if (spec->kind == RunKind::Main) {
    CommandContext ctx{app, inv.window};
    Outcome out = run_handler(*spec, inv.args, ctx);
    inv.respond(std::move(out));
    return true;
  }
  // Arguments of a task command are read inside its task.
  auto shared = std::make_shared<Invocation>(std::move(inv));
  // What the answer holds of its host goes before the command counts as
  // ended.
  struct Ended {
    std::shared_ptr<Invocation>& invocation;
    // Drops this reference to the invocation (window and responder) before the command counts as
    // ended, so a host waiting in wait_for_commands sees it released.
    ~Ended() {
      invocation.reset();
      command_ended();
    }
  };
  // Counted before spawning, so a wait starting now includes it; each path below ends it through
  // Ended.
  command_started();
  const bool queued = app.runtime().spawn([&app, spec, shared]() mutable {
    // Declared first, so it is destroyed last: after respond, and after ctx has released its
    // window.
    Ended ended{shared};
    CommandContext ctx{app, shared->window};
    Outcome out = run_handler(*spec, shared->args, ctx);
    shared->respond(std::move(out));
  });
  if (!queued) {
    // No thread to run it on: the command is answered, and the host goes on.
    Ended ended{shared};
    shared->respond(Outcome::failure(kNoThreadText));
  }
  return true;
}

void dispatch_or_reject(App& app, const CommandTable& table, Invocation inv) {
  // Copied first: inv is moved into dispatch, and these are needed for the not-found answer.
  std::string name = inv.cmd;
  Responder respond = inv.respond;
  if (!dispatch(app, table, std::move(inv))) respond(Outcome::failure("Command " + name + " not found"));
}

}  // namespace quarn
