#pragma once
// The table of the masking rules beyond the floor: what is masked and what
// is kept, one row each. The engine (mask_engine.h) reads the table whole.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::commands::codex {

enum class RuleKind {
  Mask,  // the secret part of a match is masked
  Keep,  // an exception: a span it matches is never masked by a Mask row
};

struct MaskRule {
  std::string_view name;
  RuleKind kind = RuleKind::Mask;
  // Lower-case words one of which must stand on the line (ASCII case
  // ignored) for the row to be tried; empty: always tried.
  std::vector<std::string_view> keywords;
  // RE2 syntax. A match never runs over a line end unless the pattern says
  // "\n" itself.
  std::string pattern;
  // The capture group that is the secret (0: the whole match); the rest of
  // the match stays as written ("ghp_" before the token, an id before the
  // secret).
  int secret_group = 0;
  // Groups from secret_group on that are alternatives of one another (a
  // value in single quotes, in double quotes, or bare): the first that took
  // part in the match is the secret.
  int secret_alternatives = 1;
  // The match must start where no letter or digit stands before it.
  bool boundary = true;
  // Bounds on the secret: its length, its Shannon entropy in bits per
  // character, and whether it must read as random (letters of both cases
  // and digits, the kinds changing often; not a name or a word). A secret
  // of one character repeated, six or more, is a placeholder of any row.
  size_t min_length = 1;
  size_t max_length = 0;  // 0: none
  // A secret shorter than this must hold a digit ("glpat-" and 6 letters
  // and digits is a short token; "glpat-example" a word).
  size_t least_without_digit = 0;
  // A secret that is a word of placeholder_words ("pass") is none.
  bool not_placeholder_word = false;
  // A secret shorter than this must read as a short token: a digit and a
  // capital in it, or 12 characters with a digit ("glpat-Zx8mN2vB4c";
  // "hf_gray_16" is none).
  size_t short_below = 0;
  double min_entropy = 0;
  bool random = false;
  // Lower-case words that stop the row where they stand on the match's line
  // (ASCII case ignored): "checksum", "sha256"; for a keep row of digests,
  // the words that name a secret.
  std::vector<std::string_view> stop_words;
  // What the secret becomes.
  std::string_view replacement = "[masked]";
  // A keep row: whether it keeps a secret that lies inside its span
  // (placeholders, references: "mysql://root:${DB_PASS}@db" stays), or only
  // a match that lies inside it whole (digests, public material: a run of
  // hexadecimal digits stays, "shpat_" and its digits are still masked).
  bool keeps_values = false;
  // A keep row that keeps a bare value only (a match with no prefix kept
  // before its secret), never a token its documented prefix names.
  bool bare_only = false;
  // A keep row read only for the values the line reader judges whole
  // ("passwd=$(getent passwd \"$user\")"): it never keeps a secret a mask
  // row finds inside its span.
  bool whole_values = false;
  // A keep row: its span must be base64 of plain words ("search,checkout").
  bool base64_of_words = false;
  // A keep row over whole lines (a certificate's or a public key's block):
  // read over a whole text by kept_blocks (mask_engine.h), not line by line.
  bool block = false;
};

// Every row, mask rows and keep rows. A mask row listed earlier wins over a
// later one that matches at the same place ("sk-proj-" before "sk-").
const std::vector<MaskRule>& mask_rules();

// Credential files by name: what a file of that name is shown as.
enum class FileNameKind {
  Withhold,   // a credential whole: never shown, only named by the scan
  MaskLines,  // settings of credentials: shown line by line, masked
  Shown,      // neither, whatever rows after it say ("id_rsa.pub")
};

struct FileNameRule {
  std::string_view name;
  // RE2 syntax (bytes), matched against the whole base name; with
  // `whole_path`, against the whole path given. "(?i)" where ASCII case is
  // ignored. A base name's pattern must not match '/'.
  std::string pattern;
  FileNameKind kind = FileNameKind::Withhold;
  bool whole_path = false;
};

// Every row of credential files by name. A file is withheld when the first
// row its name matches withholds it; it is masked line by line when any
// row that masks lines matches its path.
const std::vector<FileNameRule>& file_name_rules();

// The lists of names and words that the hand-written readers consult
// beside the rows above (mask_values.h, mask_commands.h, masking.h): the
// clients and commands of command lines, the calls of libraries, and the
// words of keys. What a row of each means is said at its table in
// mask_rules.cpp.
using WordList = std::span<const std::string_view>;

// Command lines.
struct PasswordOptions {
  std::string_view command;  // the start of the command ("ldap": ldapsearch, ldapadd, ...)
  std::string_view letters;  // its short options that take a password
  bool joined_only;          // the value must be joined to its option ("-pSECRET")
};
std::span<const PasswordOptions> password_option_clients();
WordList account_commands();
WordList oracle_clients();
struct SecretInputRow {
  std::string_view command;  // a word the command must hold (none: empty)
  std::string_view option;   // the text that says it reads the secret from its input
};
std::span<const SecretInputRow> secret_input_rows();
WordList secret_input_commands_alone();

// Calls of libraries and drivers.
struct CallSecret {
  std::string_view name;       // the called name
  std::string_view qualifier;  // the name that must stand before it (any when empty)
  int index;                   // the secret's place among the arguments, from 0 (-1: the last)
  bool dsn = false;            // a data source name: its "user:PASSWORD@" alone
  bool after_auth = false;     // a Redis client's command: the texts after "AUTH"
};
std::span<const CallSecret> call_secrets();
WordList stream_methods();
WordList crypto_call_words();
WordList credential_call_words();
WordList secret_alone_endings();
WordList algorithm_name_parts();

// The words of keys.
WordList secret_key_words();
WordList secret_key_endings();
WordList password_words();
WordList plain_key_kinds();
WordList crypto_key_kinds();
WordList pass_over_words();
WordList pass_on_words();
WordList pass_words();
WordList secret_source_words();
WordList authentication_key_endings();
WordList dotted_secret_endings();
WordList type_words();
WordList not_secret_context_words();
WordList not_secret_last_words();
WordList integrity_prefixes();
WordList plain_values();
WordList json_web_key_private_members();
WordList section_plain_keys();
WordList placeholder_words();
WordList file_reading_calls();
WordList prose_words();
WordList digest_file_words();
WordList source_code_endings();

// The members of the tools' answers (redact.h).
WordList secret_member_words();
WordList name_members();

// Files of settings by name.
WordList env_template_words();

}  // namespace quarn::commands::codex
