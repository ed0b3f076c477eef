#pragma once
// The reader of command lines in the agent's masking: the passwords that
// commands take where what stood earlier in the command or the text
// decides (a client named before its short option, a user named before
// "-p", a pipe into a command that reads a password, Oracle's clients,
// chpasswd, a tool's "config") or where an option is named as a secret key.
// The clients and commands it knows are tables of mask_rules.h; the one
// pass of mask_tokens.h runs it beside the table's rows.
#include <cstddef>
#include <string>
#include <string_view>

#include "commands/codex/masking/mask_rules.h"
#include "commands/codex/masking/mask_values.h"

namespace quarn::commands::codex {

// What the text before a place said of the command it lies in.
struct CommandState {
  const PasswordOptions* client = nullptr;  // a client of password_option_clients()
  bool accounts = false;                    // a command of account_commands()
  bool oracle = false;                      // sqlplus and its like
  // The '|' after a place, and whether the command after it reads a
  // password from its input (both remembered, so each is looked for once).
  size_t pipe = std::string_view::npos, pipe_from = std::string_view::npos;
  size_t judged_pipe = std::string_view::npos;
  bool pipe_reads_password = false;
  bool user_named = false;  // an option named a user ("-u NAME", "--user NAME")
  // Where the command starts, and whether it reads a secret from its input
  // (judged once per command).
  size_t start = 0;
  size_t judged_start = std::string_view::npos;
  bool reads_input = false;
  QuoteSearch quotes;
};

// Reads the command lines of one text, place by place from its start, as
// mask_token_shapes walks it: each call appends the text up to a masked
// value and its mask to `out` and answers where the text goes on, or 0.
class CommandLineReader {
 public:
  explicit CommandLineReader(std::string_view text);

  // A ';', '|', '&' or line end at `at` ends the command before it.
  void end_command(size_t at) {
    command_.client = nullptr;
    command_.accounts = false;
    command_.oracle = false;
    command_.user_named = false;
    command_.start = at + 1;
  }

  // At the start of a word: notes a client or command of the tables named
  // there, then masks a password that a command takes in its own way (a
  // client's short option, what echo or printf pipe into a password
  // reader, Oracle's "user/X@db", chpasswd's "user:X", a here-string to a
  // command that reads a secret, a tool's "config" of a secret).
  size_t own_password_at(size_t at, std::string& out);

  // At the start of a word, after the table's rows: an option that gives a
  // password ("--password X", "-storepass X", "/p:X", "-u user:X", "-p X"
  // after a user, a cookie, curl's "-E cert:X").
  size_t option_password_at(size_t at, std::string& out);

 private:
  std::string_view text_;
  size_t chpasswd_;  // where the text first names chpasswd
  CommandState command_;
};

}  // namespace quarn::commands::codex
