/*
 * Fixes the exact text the JSON writer produces and checks that the reader gets the same values
 * back from it. Text is made in two ways: calls on a Writer, ended by finish, or to_json_text on a
 * Value tree built by hand or parsed. A Style picks indentation, the final newline and whether
 * whole floats keep a ".0", which matters because the reader tells integers from floats by
 * spelling. The last test covers the Value equality that the round-trip checks rest on.
 */
#include "base/json/writer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace base_json_writer_test {

namespace {

using base::json::Style;
using base::json::Value;
using base::json::Writer;

TEST(JsonWriter, FloatsAreShortestRoundTrip) {
    // value is held as a double and narrowed first when f32 is set. plain and point_zero are the
    // texts expected without and with the option of that name.
    struct Case {
        bool f32;
        double value;
        const char* plain;
        const char* point_zero;
    };
    // The digits are the fewest that read back to the same number at its own width: a third takes
    // 8 as f32, and 0.1 + 0.2 takes 17 as f64. point_zero only changes whole numbers written
    // without an exponent, since 1e+30 already reads as a float. Negative zero keeps its point in
    // either style, as "-0" would read back as an integer. JSON has no NaN or infinity, so these
    // become null and do not come back as numbers.
    const Case cases[] = {
        {true, 0.1, "0.1", "0.1"},
        {true, 1.0 / 3.0, "0.33333334", "0.33333334"},
        {true, 3.0, "3", "3.0"},
        {true, -0.0, "-0.0", "-0.0"},
        {true, 16777216.0, "16777216", "16777216.0"},
        {true, 1e30, "1e+30", "1e+30"},
        {false, 0.1, "0.1", "0.1"},
        {false, 0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {false, 100.0, "100", "100.0"},
        {false, 1e21, "1e+21", "1e+21"},
        // Integral floats past the integer range keep their point: read back, they stay floats.
        {false, 55555555555555555999.2, "55555555555555557376.0", "55555555555555557376.0"},
        {false, -55555555555555555999.2, "-55555555555555557376.0", "-55555555555555557376.0"},
        {false, 9007199254740992.0, "9007199254740992", "9007199254740992.0"},
        {false, 5e-324, "5e-324", "5e-324"},
        {false, std::numeric_limits<double>::quiet_NaN(), "null", "null"},
        {false, std::numeric_limits<double>::infinity(), "null", "null"},
        {true, -std::numeric_limits<double>::infinity(), "null", "null"},
    };
    for (const auto& c : cases) {
        for (const bool pz : {false, true}) {
            // A new Writer for each style, so that every text holds just the one number.
            Writer w(Style{.pretty = false, .trailing_newline = false, .point_zero = pz});
            if (c.f32) {
                w.f32(static_cast<float>(c.value));
            } else {
                w.f64(c.value);
            }
            EXPECT_EQ(w.finish(), pz ? c.point_zero : c.plain) << c.value << (c.f32 ? " as f32" : " as f64");
        }
    }
    // 55555555555555557376 is above 2^64-1, so without its point the reader would refuse it as an
    // integer out of range.
    for (const char* text : {"55555555555555557376.0", "-55555555555555557376.0", "-0.0"}) {
        const auto read = base::json::parse(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(base::json::to_json_text(*read, Style::compact()), text);
    }
    // A float Value remembers it is f32; a double does not.
    EXPECT_EQ(base::json::to_json_text(Value(0.1F), Style::compact()), "0.1");
    // Widening 0.1F keeps its f32 rounding error, and the result is not the double nearest to 0.1,
    // so it needs 17 digits.
    EXPECT_EQ(base::json::to_json_text(Value(static_cast<double>(0.1F)), Style::compact()), "0.10000000149011612");
}

TEST(JsonWriter, IntegersAtTheirLimits) {
    // The unsigned maximum needs its own call, u64, because it does not fit an i64; both extremes
    // must come out digit for digit.
    Writer w(Style::compact());
    w.begin_array()
        .i64(std::numeric_limits<std::int64_t>::min())
        .i64(std::numeric_limits<std::int64_t>::max())
        .u64(std::numeric_limits<std::uint64_t>::max())
        .i64(0)
        .end_array();
    EXPECT_EQ(w.finish(), "[-9223372036854775808,9223372036854775807,18446744073709551615,0]");
}

TEST(JsonWriter, KeysInCallerOrderPrettyAndCompact) {
    // The keys are deliberately out of alphabetical order, in the nested object too, so any
    // sorting would show.
    Value doc = Value::object();
    doc.set("zeta", 1);
    doc.set("alpha", Value(base::json::Array{true, nullptr, "x"}));
    doc.set("empty_obj", Value::object());
    doc.set("empty_arr", Value::array());
    doc.set("nested", Value(base::json::Object{{"b", 2.5F}, {"a", -1}}));
    doc.set("zeta", 7);  // replaces in place, keeps the slot

    EXPECT_EQ(base::json::to_json_text(doc, Style::compact()),
              R"({"zeta":7,"alpha":[true,null,"x"],"empty_obj":{},"empty_arr":[],"nested":{"b":2.5,"a":-1}})");
    // The default style indents by two spaces, keeps empty containers on one line and ends with a
    // newline.
    EXPECT_EQ(base::json::to_json_text(doc),
              "{\n"
              "  \"zeta\": 7,\n"
              "  \"alpha\": [\n"
              "    true,\n"
              "    null,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"empty_obj\": {},\n"
              "  \"empty_arr\": [],\n"
              "  \"nested\": {\n"
              "    \"b\": 2.5,\n"
              "    \"a\": -1\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(base::json::to_json_text(doc, Style{.pretty = true, .trailing_newline = false}).back(), '}');

    // And order survives a read and a write.
    const std::string text = "{\n  \"z\": 1,\n  \"a\": [\n    2.0,\n    3\n  ],\n  \"m\": \"s\"\n}\n";
    const auto back = base::json::parse(text);
    ASSERT_TRUE(back);
    // Only point_zero is set; indentation and the final newline come from the defaults. Without it
    // 2.0 would be written as 2 and the text would differ.
    EXPECT_EQ(base::json::to_json_text(*back, Style{.point_zero = true}), text);
}

TEST(JsonWriter, StringEscapesRoundTrip) {
    // Holds the 32 characters below 0x20, starting with a zero byte, so it must be handled by
    // length and never as a C string.
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
        // Not UTF-8: each bad byte becomes U+FFFD so the document stays readable.
        {"a\xff" "b\xc3", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        Writer w(Style::compact());
        w.string(c.in);
        const std::string text = w.finish();
        EXPECT_EQ(text, c.out);
        const auto back = base::json::parse(text);
        // Only that the text can be read is checked here, because the replaced bytes cannot come
        // back as they went in.
        ASSERT_TRUE(back) << text << ": " << back.error().message;
    }
    Writer w(Style::compact());
    w.begin_object().key(all_controls + "\"\\").string(all_controls).end_object();
    const auto back = base::json::parse(w.finish());
    ASSERT_TRUE(back);
    // The key holds neither ~ nor /, so it can go into the pointer without escaping.
    EXPECT_EQ(base::json::get_string(*back, "/" + all_controls + "\"\\"), all_controls);
}

TEST(JsonWriter, ParsedDocumentsRoundTripExactly) {
    const char* docs[] = {
        R"({"a":[1,-2,18446744073709551615,-9223372036854775808],"f":[0.1,1e-7,123456.789,2.0],"s":"\u00e9\n"})",
        R"([[],{},[[{}]],null,true,false,""])",
        R"({"k":{"k":{"k":0.30000000000000004}}})",
    };
    for (const char* text : docs) {
        const auto doc = base::json::parse(text);
        ASSERT_TRUE(doc) << text;
        // Whole floats need ".0" to read back as floats.
        const Style styles[] = {Style{.pretty = false, .trailing_newline = false, .point_zero = true},
                                Style{.point_zero = true}};
        for (const auto& style : styles) {
            const auto again = base::json::parse(base::json::to_json_text(*doc, style));
            ASSERT_TRUE(again) << text;
            EXPECT_EQ(*again, *doc) << text;
        }
    }
}

TEST(JsonWriter, CanonicalTextIsStable) {
    // to_chars prints at least two exponent digits; non-ASCII is written as UTF-8, not escaped.
    const auto doc = base::json::parse(R"({"f":[1e-7,1E+300],"s":"\u00e9"})");
    ASSERT_TRUE(doc);
    const std::string canonical = "{\"f\":[1e-07,1e+300],\"s\":\"\xc3\xa9\"}";
    const Style style{.pretty = false, .trailing_newline = false, .point_zero = true};
    EXPECT_EQ(base::json::to_json_text(*doc, style), canonical);
    // Writing the canonical text again must change nothing, so repeated reads and writes settle
    // after the first.
    EXPECT_EQ(base::json::to_json_text(*base::json::parse(canonical), style), canonical);
}

TEST(JsonValue, EqualityKeepsIntegersApartFromFloats) {
    EXPECT_EQ(Value(5), Value(5U));
    // As 64-bit patterns these two are the same, all ones, so comparing them through a cast would
    // wrongly call them equal.
    EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_NE(Value(3), Value(3.0));
    // 0.5 is exact at both widths, so whether a Value was made from f32 or double does not matter
    // here.
    EXPECT_EQ(Value(0.5F), Value(0.5));
    // Member order is part of equality: the same pairs in another order make a different object.
    EXPECT_NE(Value(base::json::Object{{"a", 1}, {"b", 2}}), Value(base::json::Object{{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value("1"), Value(1));
}

}  // namespace

}  // namespace base_json_writer_test
