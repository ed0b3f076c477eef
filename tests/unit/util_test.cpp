/*
 * Checks the shared utilities: strict JSON parsing with repeated keys and a nesting limit, typed
 * readers and their error texts, UTF-8 repair and decoding of text files by byte-order mark, UUIDs
 * and random hex, OS error text and formatting, a lock that stays poisoned after a failure inside
 * it, Base64, SHA-256 and unsigned decimal parsing. Each test feeds fixed inputs and compares
 * exact outputs or error texts, so any change in message wording shows up here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>
#include <stdexcept>

#include "util/base64.h"
#include "util/decimal.h"
#include "util/error.h"
#include "util/json.h"
#include "util/poison.h"
#include "util/random.h"
#include "util/sha256.h"
#include "util/utf8.h"

using namespace quarn;

// The strict parser keeps a repeated key as a separate member in source order rather than letting
// the last one win, and truncated input throws Error.
TEST(JsonStrict, KeepsRepeatedKeysInOrder) {
  Json j = parse_json_strict(R"({"a":1,"b":2,"a":3})");
  std::vector<std::string> keys;
  for_each_member(j, [&](const std::string& k, const Json&) { keys.push_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_THROW(parse_json_strict("{\"a\":"), Error);
}

namespace {

// `levels` containers inside one another, each an array or an object as
// `kinds` says (cycled), with `leaf` in the middle.
std::string nested_json(size_t levels, std::string_view kinds = "[", std::string_view leaf = "1") {
  // For example, nested_json(2, "[{") gives [{"k":1}]: even levels are arrays and odd levels are
  // objects keyed "k".
  std::string open, close;
  for (size_t i = 0; i < levels; ++i) {
    bool object = kinds[i % kinds.size()] == '{';
    open += object ? "{\"k\":" : "[";
    // Closers are prepended so they close in the reverse order of the openers.
    close.insert(0, object ? "}" : "]");
  }
  return open + std::string(leaf) + close;
}

// Returns the parser's error text, or "parsed" when the text is accepted, so every case is
// compared as one string.
std::string parse_error(const std::string& text) {
  try {
    parse_json_strict(text);
  } catch (const Error& e) {
    return e.text();
  }
  return "parsed";
}

}  // namespace

TEST(JsonStrict, NestingIsLimitedWhileParsing) {
  ASSERT_EQ(kJsonDepthLimit, 128u);
  struct Case {
    const char* what;
    std::string text;
    std::string result;
  } cases[] = {
      {"arrays at the deepest level", nested_json(127), "parsed"},
      {"objects at the deepest level", nested_json(127, "{"), "parsed"},
      {"arrays one level deeper", nested_json(128), "recursion limit exceeded at line 1 column 128"},
      // Each object level takes 5 bytes: the 128th '{' starts at byte 636.
      {"objects one level deeper", nested_json(128, "{"), "recursion limit exceeded at line 1 column 636"},
      {"mixed, far deeper", nested_json(100000, "[{"), "recursion limit exceeded at line 1 column 380"},
      {"unclosed and far deeper", std::string(1000000, '['), "recursion limit exceeded at line 1 column 128"},
      {"brackets inside strings do not count", nested_json(127, "[", "\"[[[{{{\\\"[[\""), "parsed"},
      {"counted on the right line",
       "[\"[\",\n" + nested_json(127, "[", "\"x\""), "recursion limit exceeded at line 2 column 127"},
      {"a syntax error before the depth is that error", "[x" + std::string(200, '['),
       parse_error("[x")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.result) << c.what;
  // A caller may ask for less.
  EXPECT_EQ(parse_json_strict("[[1]]", 3), Json::parse("[[1]]"));
  // With a limit of 3, two levels pass and three fail, the same rule as 127 passing under 128.
  EXPECT_THROW(parse_json_strict("[[[1]]]", 3), Error);
}

// A value of the right JSON type but out of range gives "invalid value", and a wrong JSON type
// gives "invalid type". Both quote the value or name the kind, such as sequence or map. u64
// accepts its full range up to 18446744073709551615.
TEST(JsonReaders, ScalarTextsFollowTheReaderConventions) {
  struct Case {
    std::string json;
    std::string (*read)(const Json&);
    std::string error;
  };
  // These lambdas capture nothing, so the unary + in the table turns them into plain function
  // pointers that fit Case::read.
  auto u16 = [](const Json& v) { return std::to_string(read_u16(v)); };
  auto u64 = [](const Json& v) { return std::to_string(read_u64(v)); };
  auto boolean = [](const Json& v) { return std::string(read_bool(v) ? "true" : "false"); };
  auto text = [](const Json& v) { return read_string(v); };
  Case cases[] = {
      {"70000", +u16, "invalid value: integer `70000`, expected u16"},
      {"-1", +u16, "invalid value: integer `-1`, expected u16"},
      {"21.5", +u16, "invalid type: floating point `21.5`, expected u16"},
      {"\"21\"", +u16, "invalid type: string \"21\", expected u16"},
      {"65535", +u16, ""},
      {"18446744073709551615", +u64, ""},
      {"-5", +u64, "invalid value: integer `-5`, expected u64"},
      {"null", +text, "invalid type: null, expected a string"},
      {"1", +boolean, "invalid type: integer `1`, expected a boolean"},
      {"[1]", +text, "invalid type: sequence, expected a string"},
      {"{}", +text, "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    std::string err;
    try {
      // The value read is discarded. Only the error text matters, and it stays empty when reading
      // succeeds.
      c.read(parse_json_strict(c.json));
    } catch (const Error& e) {
      err = e.text();
    }
    EXPECT_EQ(err, c.error) << c.json;
  }
}

// Each invalid byte or cut sequence becomes one replacement sequence, while valid text passes
// unchanged. valid_utf8_prefix gives the byte length of the valid start: 2 for "ab" followed by a
// cut sequence.
TEST(Utf8, LossyReplacesEachBadSequence) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");        // cut sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(valid_utf8_prefix("ab\xE2\x82"), 2u);
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
}

// A byte-order mark picks UTF-16 or UTF-32 and its byte order, and the mark is dropped. Without a
// mark, UTF-16 in either order is still recognized, even when most code units are not ASCII.
// Unpaired surrogates and a cut final unit each become one replacement. UTF-8 passes with its mark
// kept and invalid bytes replaced. Bytes with zeros in every position come back unchanged.
TEST(Utf8, TextFilesAreDecodedByTheirByteOrderMark) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes, text;
  } cases[] = {
      {"UTF-16LE with a mark", "\xFF\xFEp\0w\0=\0\xE9\0\r\0\n\0"s, "pw=\xC3\xA9\r\n"},
      {"UTF-16BE with a mark", "\xFE\xFF\0p\0w\0=\0\xE9"s, "pw=\xC3\xA9"},
      {"UTF-32LE with a mark", "\xFF\xFE\0\0p\0\0\0\x00\xF6\x01\0"s, "p\xF0\x9F\x98\x80"},
      {"UTF-32BE with a mark", "\0\0\xFE\xFF\0\0\0p"s, "p"},
      {"UTF-16LE without a mark", "p\0a\0s\0s\0=\0x\0"s, "pass=x"},
      {"UTF-16BE without a mark", "\0p\0a\0s\0s\0=\0x"s, "pass=x"},
      {"a surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"an unpaired surrogate and a cut unit", "\xFF\xFE\x3D\xD8x\0y"s, "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"UTF-8 as it is", "caf\xC3\xA9 \xFF"s, "caf\xC3\xA9 \xEF\xBF\xBD"},
      {"UTF-8 with its mark kept", "\xEF\xBB\xBF" "a=b"s, "\xEF\xBB\xBF" "a=b"},
      {"a binary file with zeros everywhere", "\0\0\0\x01\0\0\0\x02\0\0\0\x03"s, "\0\0\0\x01\0\0\0\x02\0\0\0\x03"s},
      // A text of another script passes too: "名前=本番サーバー本番サーバー"
      // and a line end (3 of 17 code units ASCII), little and big endian,
      // without a mark.
      {"mostly Japanese UTF-16LE without a mark",
       "\x0D\x54\x4D\x52=\0\x2C\x67\x6A\x75\xB5\x30\xFC\x30\xD0\x30\xFC\x30\x2C\x67\x6A\x75\xB5\x30\xFC\x30\xD0\x30\xFC\x30\r\0\n\0"s,
       "\xE5\x90\x8D\xE5\x89\x8D=\xE6\x9C\xAC\xE7\x95\xAA\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC\xE6\x9C\xAC\xE7\x95\xAA\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC\r\n"},
      {"mostly Japanese UTF-16BE without a mark",
       "\x54\x0D\x52\x4D\0=\x67\x2C\x75\x6A\x30\xB5\x30\xFC\x30\xD0\x30\xFC\x67\x2C\x75\x6A\x30\xB5\x30\xFC\x30\xD0\x30\xFC\0\r\0\n"s,
       "\xE5\x90\x8D\xE5\x89\x8D=\xE6\x9C\xAC\xE7\x95\xAA\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC\xE6\x9C\xAC\xE7\x95\xAA\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC\r\n"},
      // A line of bytes appended to a marked UTF-16 text is read as such.
      {"a marked UTF-16 text with an ASCII line appended", "\xFF\xFEh\0=\0d\0b\0\n\0DB_PASSWORD=x1\n"s,
       "h=db\nDB_PASSWORD=x1\n"},
      {"valid UTF-8 Japanese as it is", "\xE5\x90\x8D\xE5\x89\x8D=x\n"s, "\xE5\x90\x8D\xE5\x89\x8D=x\n"},
      {"Latin-1 text as UTF-8", "caf\xE9=1\nna\xEFve=2\n"s, "caf\xEF\xBF\xBD=1\nna\xEF\xBF\xBDve=2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_from_bytes(c.bytes), c.text) << c.what;
}

// 200 UUIDs must all match the version-4 layout (a '4' nibble, then a variant nibble 8, 9, a or b)
// and all differ. random_hex(32) yields 64 characters, two per byte.
TEST(Random, UuidIsVersionFourAndDistinct) {
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(random_hex(32).size(), 64u);
}

TEST(ErrorText, OsErrorRendering) {
  // The system's text for the error number is followed by "(os error N)"; format_text fills each
  // {} in order from the list.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(format_text("Rename failed: {} -> {}", {"a", "b"}), "Rename failed: a -> b");
}

// A guard that is still alive when an exception leaves its scope poisons the value for good: every
// later lock throws Error, and try_lock_clean gives no value.
TEST(Poisonable, FailureInsideTheLockPoisonsForGood) {
  Poisonable<int> value;
  { *value.lock() = 5; }
  EXPECT_EQ(*value.lock(), 5);
  try {
    auto g = value.lock();
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  try {
    value.lock();
    FAIL() << "expected poisoned";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "poisoned lock: another task failed inside");
  }
  EXPECT_FALSE(value.try_lock_clean().has_value());
}

// Encoding pads by default, and passing false drops the '=' padding. Decoding accepts only padded
// standard-alphabet text: bare or wrongly padded input, spaces, newlines, URL-safe characters and
// data after padding all give nullopt.
TEST(Base64, RoundTripsAndRefusesAnythingButPaddedStandardText) {
  const struct {
    std::string bytes;
    std::string padded;
    std::string bare;
  } known[] = {{"", "", ""},
               {"f", "Zg==", "Zg"},
               {"fo", "Zm8=", "Zm8"},
               {"foo", "Zm9v", "Zm9v"},
               {std::string("\xfb\xff\x00", 3), "+/8A", "+/8A"}};
  for (const auto& k : known) {
    EXPECT_EQ(util::encode_base64(k.bytes), k.padded);
    EXPECT_EQ(util::encode_base64(k.bytes, false), k.bare);
    EXPECT_EQ(util::decode_base64(k.padded), k.bytes) << k.padded;
  }
  std::string big(3 * (1u << 20) + 2, '\x7f');  // longer than one encoding slice
  EXPECT_EQ(util::decode_base64(util::encode_base64(big)), big);
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg=a", "=Zg=", "Zm 9", "Zm9v\n", "Zm-_", "Zg==Zg=="}) {
    EXPECT_EQ(util::decode_base64(bad), std::nullopt) << bad;
  }
}

// Digests of "" and "abc" are the published SHA-256 test values. sha256 returns the 32 raw bytes,
// and sha256_hex returns them as 64 hex characters.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(util::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(util::sha256("abc").size(), 32u);
}

// An optional leading '+' is accepted. Empty text, a lone '+', one past UINT64_MAX, a minus sign,
// whitespace, an exponent and a hex prefix all give nullopt.
TEST(Decimal, LengthsAndWhatIsRefused) {
  const struct {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {{"0", 0},        {"+42", 42},        {"18446744073709551615", UINT64_MAX},
               {"", std::nullopt}, {"+", std::nullopt}, {"18446744073709551616", std::nullopt},
               {"-1", std::nullopt}, {" 1", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(util::parse_decimal_u64(c.text), c.value) << c.text;
}
