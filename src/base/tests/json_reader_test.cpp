/*
 * Pins down how JSON text is parsed, how typed values are read out of the result, and which error
 * bad input gives. Text goes through parse, or through parse_with_position where line and column
 * are checked as separate fields; the document is then read by kind, by accessor or by pointer
 * path. Error kinds follow the cause: Corrupt for malformed text or a value of the wrong kind,
 * OutOfRange for depth, size and narrowing limits, NotFound for a path or file that is not there.
 * The in-memory tests share no state, while the file tests write into a scratch folder made anew
 * for each test.
 */
#include "base/json/reader.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "test_paths.hpp"

namespace base_json_reader_test {

namespace {

using base::json::Kind;
using base::json::parse;
using base::json::parse_with_position;

TEST(JsonReader, DuplicateKeyIsRefusedAtItsPosition) {
    const auto r = parse_with_position("{\n  \"a\": 1,\n  \"b\": {\"x\": 1, \"x\": 2}\n}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.kind, base::ErrorKind::Corrupt);
    EXPECT_EQ(r.error().line, 3U);
    EXPECT_EQ(r.error().column, 17U);  // the second "x"
    EXPECT_EQ(r.error().error.message, "line 3, column 17: duplicate key \"x\"");

    // Same key in different objects is fine; so is a big object, where a hash set takes over.
    EXPECT_TRUE(parse(R"({"a": {"k": 1}, "b": {"k": 2}})"));
    // Each of the 100 members ends in a comma, so the text only becomes valid once a last member
    // and the brace are appended: "end" is new and passes, "k7" repeats a key from early in the
    // object.
    std::string big = "{";
    for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    EXPECT_TRUE(parse(big + "\"end\": 0}"));
    const auto dup = parse(big + "\"k7\": 0}");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message.find("duplicate key \"k7\""), std::string::npos) << dup.error().message;

    // Escapes count as the same key, and the position is that of the key's opening quote.
    const auto esc = parse_with_position(R"({"a\"\\": 1, "a\u0022\\": 2})");
    ASSERT_FALSE(esc);
    EXPECT_EQ(esc.error().column, 14U) << esc.error().error.message;
    // The message names such a key as JSON writes it: a stored key's line break or escape
    // sequence stays on the one line that reports the file.
    const std::string key = R"("x\n2027-01-04T00:00:00.000Z ERROR \u001b[2J")";
    // The key text is 45 characters with its quotes and starts at column 2; five more for ": 1, "
    // put the repeat at column 52.
    const auto forged = parse("{" + key + ": 1, " + key + ": 2}");
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().message,
              R"(line 1, column 52: duplicate key "x\n2027-01-04T00:00:00.000Z ERROR \u001b[2J")");
}

TEST(JsonReader, IntegersStayApartFromFloats) {
    // The spelling decides the kind, not the value: a point or an exponent makes a float, so 3.0
    // and 3e0 are floats although both equal 3, and -0 stays an integer.
    const auto doc = parse(R"({"i": 3, "f": 3.0, "e": 3e0, "neg": -7, "z": -0, "frac": 0.5})");
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->find("i")->kind(), Kind::Int);
    EXPECT_EQ(doc->find("f")->kind(), Kind::Float);
    EXPECT_EQ(doc->find("e")->kind(), Kind::Float);
    EXPECT_EQ(doc->find("neg")->as_i64(), -7);
    EXPECT_TRUE(doc->find("z")->is_integer());
    // Conversion goes one way only: a float gives no integer even when it is whole, while an
    // integer can be read as a float.
    EXPECT_FALSE(doc->find("f")->as_i64());
    EXPECT_EQ(doc->find("f")->as_f64(), 3.0);
    EXPECT_EQ(doc->find("i")->as_f64(), 3.0);  // an integer is a fine float
    EXPECT_FALSE(base::json::get_i64(*doc, "/f"));
    // A value of the wrong kind is reported as Corrupt, unlike a path that leads nowhere, which is
    // NotFound.
    EXPECT_EQ(base::json::get_i64(*doc, "/f").error().kind, base::ErrorKind::Corrupt);
}

TEST(JsonReader, IntegerLimitsAreExact) {
    // In order: 2^64-1, 2^63-1, -2^63 and 2^63. The last is one past the signed maximum, so it can
    // only be held unsigned.
    const auto doc = parse(R"([18446744073709551615, 9223372036854775807, -9223372036854775808, 9223372036854775808])");
    ASSERT_TRUE(doc) << doc.error().message;
    const auto& a = *doc->as_array();
    EXPECT_EQ(a[0].kind(), Kind::UInt);
    EXPECT_EQ(a[0].as_u64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(a[0].as_i64());
    EXPECT_EQ(a[1].as_i64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(a[2].as_i64(), std::numeric_limits<std::int64_t>::min());
    // A negative number gives no unsigned value instead of wrapping to 2^63.
    EXPECT_FALSE(a[2].as_u64());
    EXPECT_EQ(a[3].as_u64(), 9223372036854775808ULL);

    // Beyond either range is refused rather than rounded to a float.
    for (const char* text : {"18446744073709551616", "[1, -9223372036854775809]"}) {
        const auto r = parse_with_position(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().error.message.find("integer out of range"), std::string::npos) << r.error().error.message;
    }
    // The position is where the number starts, its minus sign at column 5, not the digit at which
    // it overflows.
    EXPECT_EQ(parse_with_position("[1, -9223372036854775809]").error().column, 5U);
    EXPECT_FALSE(parse("1e400"));  // float overflow
}

TEST(JsonReader, F32ReadsRoundOnceFromTheText) {
    // 16777217 is 2^24+1, which f32 cannot hold, so it reads as 16777216. 3.4028236e38 lies just
    // past the point where rounding would still give the largest f32. 1e-50 is below the smallest
    // f32 and reads as zero: underflow is accepted, overflow is not.
    const auto doc = parse(R"([0.1, 16777217, 3.4028236e38, 1e-50])");
    ASSERT_TRUE(doc);
    const auto& a = *doc->as_array();
    EXPECT_EQ(a[0].as_f32(), 0.1F);
    EXPECT_EQ(a[0].as_f64(), 0.1);
    EXPECT_EQ(a[1].as_f32(), 16777216.0F);
    EXPECT_FALSE(a[2].as_f32());  // over the f32 range
    EXPECT_EQ(a[3].as_f32(), 0.0F);
    EXPECT_EQ(base::json::get_f32(*doc, "/2").error().kind, base::ErrorKind::OutOfRange);
}

TEST(JsonReader, MalformedInputReportsLineAndColumn) {
    // One malformed text with the position it must report and a piece of the message that names
    // the reason. Lines and columns count from 1.
    struct Case {
        const char* text;
        std::size_t line;
        std::size_t column;
        const char* reason_part;
    };
    const Case cases[] = {
        {"{\"a\": 1,}", 1, 9, "expected string literal"},
        {"[1, 2\n, 3", 2, 4, "end of input"},
        {"{\n  \"a\": tru\n}", 2, 11, "invalid literal"},
        {"{\"a\" 1}", 1, 6, "expected ':'"},
        {"[1] x", 1, 5, "expected end of input"},
        {"", 1, 1, "end of input"},
        {"{\"\xc3\xa9\": \"\xff\"}", 1, 8, "UTF-8"},
        {"[\"\\ud800\"]", 1, 9, "surrogate"},
        {"/* c */ 1", 1, 1, "invalid literal"},
    };
    for (const auto& c : cases) {
        const auto r = parse_with_position(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().error.kind, base::ErrorKind::Corrupt) << c.text;
        EXPECT_EQ(r.error().line, c.line) << c.text << ": " << r.error().error.message;
        EXPECT_EQ(r.error().column, c.column) << c.text << ": " << r.error().error.message;
        EXPECT_NE(r.error().error.message.find(c.reason_part), std::string::npos) << r.error().error.message;
        // rfind with start 0 can only match at the front, so this requires the message to begin
        // with the position.
        EXPECT_EQ(r.error().error.message.rfind("line " + std::to_string(c.line) + ", column ", 0), 0U)
            << r.error().error.message;
    }
}

TEST(JsonReader, DepthAndSizeLimits) {
    // Both limits are small enough to cross with short texts. Three nested arrays are exactly at
    // max_depth and still pass.
    const base::json::Limits limits{.max_bytes = 64, .max_depth = 3};
    EXPECT_TRUE(parse("[[[1]]]", limits));
    const auto deep = parse_with_position("[[{\"a\": [1]}]]", limits);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().error.kind, base::ErrorKind::OutOfRange);
    // Objects count as levels too: two arrays and the object use up the three, and column 9 is the
    // bracket that opens the fourth.
    EXPECT_EQ(deep.error().column, 9U);

    // The default depth limit stops a hostile document long before the stack would.
    const std::string hostile(100000, '[');
    const auto r = parse(hostile);
    ASSERT_FALSE(r);
    // The text is also unclosed, so OutOfRange instead of Corrupt shows that the depth limit
    // struck before the end was reached.
    EXPECT_EQ(r.error().kind, base::ErrorKind::OutOfRange);

    // 66 bytes against a limit of 64. The text would otherwise be a valid document, so size alone
    // refuses it.
    const auto big = parse_with_position(std::string(65, ' ') + "1", limits);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().error.kind, base::ErrorKind::OutOfRange);
    EXPECT_EQ(big.error().line, 0U);
}

TEST(JsonReader, KeyOrderIsDocumentOrder) {
    const auto doc = parse(R"({"zeta": 1, "alpha": 2, "mid": {"b": 1, "a": 2}})");
    ASSERT_TRUE(doc);
    std::string keys;
    // Sorted keys would give alpha, mid, zeta; both the outer and the nested object must list
    // theirs as written.
    for (const auto& [k, v] : *doc->as_object()) keys += k + ",";
    for (const auto& [k, v] : *doc->find("mid")->as_object()) keys += k + ",";
    EXPECT_EQ(keys, "zeta,alpha,mid,b,a,");
}

TEST(JsonReader, PointerReads) {
    const auto doc = parse(R"({"a": {"list": [10, {"x": "y"}]}, "s~l/ash": true, "": 5, "n": -3})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(base::json::get_i64(*doc, "/a/list/0"), 10);
    EXPECT_EQ(base::json::get_string(*doc, "/a/list/1/x"), "y");
    // In a pointer ~0 stands for ~ and ~1 for /, so this path names the single key "s~l/ash" and
    // does not split at its slash.
    EXPECT_EQ(base::json::get_bool(*doc, "/s~0l~1ash"), true);
    EXPECT_EQ(base::json::get_i64(*doc, "/"), 5);
    // get hands back the address of a node inside the document, not a copy, so the result is only
    // good while the document lives.
    EXPECT_EQ(base::json::get(*doc, "").value(), &*doc);
    EXPECT_EQ(base::json::get_int<std::uint8_t>(*doc, "/a/list/0"), 10);
    // The value is an integer, so the kind is right; it is -3 that does not fit an unsigned type,
    // hence OutOfRange and not Corrupt.
    EXPECT_EQ(base::json::get_int<std::uint8_t>(*doc, "/n").error().kind, base::ErrorKind::OutOfRange);
    EXPECT_EQ(base::json::get_int<std::int8_t>(*doc, "/n"), -3);

    // A pointer that must fail when read as an integer, and the kind of error it must give.
    struct Miss {
        const char* pointer;
        base::ErrorKind kind;
    };
    // Besides absent keys and indexes, NotFound covers pointers that cannot name anything: an
    // index with a leading zero, a missing first slash, an unknown escape, or a step into a
    // number. "/a" does exist but is an object, so it is Corrupt.
    const Miss misses[] = {
        {"/a/list/2", base::ErrorKind::NotFound},  {"/a/list/01", base::ErrorKind::NotFound},
        {"/a/list/-", base::ErrorKind::NotFound},  {"a", base::ErrorKind::NotFound},
        {"/a/nope", base::ErrorKind::NotFound},    {"/s~2", base::ErrorKind::NotFound},
        {"/a/list/0/x", base::ErrorKind::NotFound}, {"/a", base::ErrorKind::Corrupt},
    };
    for (const auto& m : misses) {
        const auto r = base::json::get_i64(*doc, m.pointer);
        ASSERT_FALSE(r) << m.pointer;
        EXPECT_EQ(r.error().kind, m.kind) << m.pointer;
        // The message must start with the pointer that was asked for.
        EXPECT_EQ(r.error().message.rfind(m.pointer, 0), 0U) << r.error().message;
    }
}

// Gives each file test its own empty folder. It is removed when the test passes and kept, with its
// path printed, when it fails.
class JsonFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the running test, so this has to be called while a test is
        // current, as it is in SetUp.
        dir_ = test_scratch::test_folder(TZN_TEST_SCRATCH);
    }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto p = dir_ / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller can read it.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(JsonFile, ReadsAndReportsWithThePath) {
    const auto ok = base::json::read_json_file(write("ok.json", "{\"v\": 2}\n"));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(base::json::get_i64(*ok, "/v"), 2);

    const auto bad_path = write("bad.json", "{\"v\": 2,\n\"v\": 3}");
    const auto bad = base::json::read_json_file(bad_path);
    ASSERT_FALSE(bad);
    // The path comes first and the parser's own message, position included, follows unchanged.
    EXPECT_EQ(bad.error().message, bad_path.string() + ": line 2, column 1: duplicate key \"v\"");

    const auto missing = base::json::read_json_file(dir_ / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, base::ErrorKind::NotFound);

    // 202 bytes of valid JSON, an empty array padded with spaces, so only the limit of 100 can
    // refuse it.
    const auto large = base::json::read_json_file(write("large.json", std::string("[").append(200, ' ').append("]")),
                                                  base::json::Limits{.max_bytes = 100});
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().kind, base::ErrorKind::OutOfRange);
}

}  // namespace

}  // namespace base_json_reader_test
