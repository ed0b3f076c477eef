"""The costly shapes of text for the agent's masking, shared by the
benchmarks that time it (codex_masking.sh, masking_diff.sh): long lines of
the shapes that make a masker look back or ahead, each beside ordinary text
of the same size. `shapes(size)` answers them by name, ordinary text first."""
import json

# The bridge takes bodies of at most 512 KiB: a shape whose JSON escapes
# grow it past that is cut to the largest size that fits, and compared per
# byte.
LIMIT = 524288 - 64


def body_of(text):
    return json.dumps({"log": text}).encode()


def shapes(size):
    def line_of(piece, end=""):
        n = max(1, (size - len(end)) // len(piece))
        text = piece * n + end
        while len(body_of(text)) > LIMIT:
            n = n * 9 // 10
            text = piece * n + end
        return text

    token = "aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5b"
    return {
        "ordinary text": line_of("server:\n  host: db.example.com\n  port: 5432\n  user: deploy\n  password: Ordinary-1\n"
                                 "# the token lives in the vault\n<add key=\"Mode\" value=\"fast\" />\n"
                                 "export PATH=/usr/bin:$PATH\n"),
        "a=b chain ending in a word": line_of("a=b ", " token;"),
        "connection pairs": line_of("a a=b;", " token;"),
        "quotes left open": line_of("'", "token"),
        "'<' without '>'": line_of("<a "),
        "elements named for secrets": line_of("<pw> "),
        "calls of credentials": line_of("login('a', '", "token"),
        "calls nested deep": "login(" * (size // 12) + "'a'" + "), 'b'" * (size // 12),
        "crypto calls": line_of("hmac.New(sha256.New, []byte(\""),
        "options after a user": line_of("-u a -p '"),
        "password options": line_of("mysql -p\"\\\" ", "token"),
        "here-strings": line_of("gpg --passphrase-fd 0 <<< '"),
        "token prefixes": line_of("ghp_abcdefgh."),
        "documented prefixes alone, mixed": line_of("ghp_ glpat- sk-proj- xoxb- AKIA npm_ pypi-Ag dop_v1_ SG. hf_ "
                                                    "whsec_ xapp- ya29. AIza "),
        "a mix of documented prefixes": line_of("ghp_" + token[:36] + " glpat-" + token[:20] + " sk-" + token + " xoxb-12-" +
                                                token[:24] + " AKIAQ7X4W2M5N8P3R6ZT npm_" + token[:36] + " "),
        "repeated ghp_ tokens": line_of("ghp_" + token[:36] + " "),
        "glpat- prefixes": line_of("glpat-"),
        "credential-shaped runs": line_of("aB3dE5fG7hJ9kL1mN3pQ5rS7 "),
        "one credential-shaped run": line_of("aB3dE5fG7hJ9kL1mN3p/"),
        "&signature= queries": line_of("https://h.example/p?a=1&Expires=17&signature=" + token[:24] + "&b=2 "),
        "&signature= repeated": line_of("&signature="),
        "?key= queries": line_of("?key="),
        "user:pass@host addresses": line_of("x://user:pass@host "),
        "webhook addresses": line_of("https://hooks.slack.com/services/T0/B0/" + token[:24] + " "),
        "--passout pass:": line_of("--passout pass:"),
        "-passin 'pass:": line_of("-passin 'pass:"),
        "SQL": line_of("identified by '"),
        "placeholders": line_of("xxx:yyy "),
        "references with defaults": line_of("${A:-"),
        "dotted keys": line_of("a.b.key="),
        "getpass calls": line_of("password = getpass(\"a\") ", "token"),
        "if auth: lines": line_of("if auth:\n"),
        "stringData: lines": line_of("kind: Secret\nstringData:\n"),
    }
