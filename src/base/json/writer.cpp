/*
 * Builds JSON text by appending to one string while a stack of frames tracks the open containers.
 * Each value passes through before_value, which places the comma and indent of an array element,
 * uses up the pending key in an object, or marks the single root as written. In an object, key
 * does the comma and indent instead, so key and value calls must alternate. value walks a whole
 * tree through these same calls, and finish hands over the text and resets the writer. Call order
 * is checked by assert alone, so a build with NDEBUG does not check it.
 */
#include "base/json/writer.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace base::json {

Writer::Writer(Style style) : style_(style) {}

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

// Must run exactly once per value, before any of its text. For [1,2] the first call sees a count
// of 0 and writes no comma; the second sees 1 and writes one.
void Writer::before_value() {
    if (stack_.empty()) {
        assert(!root_done_ && "a JSON document holds one value");
        root_done_ = true;
        return;
    }
    Frame& top = stack_.back();
    if (top.object) {
        assert(top.key_done && "a value in an object needs a key first");
        // key has already written the comma and counted the member, so only the flag is cleared
        // here; the next value then needs a new key.
        top.key_done = false;
        return;
    }
    if (top.count > 0) out_.push_back(',');
    if (style_.pretty) newline_indent(stack_.size());
    ++top.count;
}

Writer& Writer::key(std::string_view k) {
    assert(!stack_.empty() && stack_.back().object && !stack_.back().key_done && "key outside an object");
    Frame& top = stack_.back();
    if (top.count > 0) out_.push_back(',');
    if (style_.pretty) newline_indent(stack_.size());
    ++top.count;
    top.key_done = true;
    // Goes straight to write_string, since string would run before_value and use up the flag just
    // set.
    write_string(k);
    out_.push_back(':');
    if (style_.pretty) out_.push_back(' ');
    return *this;
}

Writer& Writer::begin_object() {
    before_value();
    out_.push_back('{');
    // Pushed after before_value, so the container counts as an item of its parent and not of
    // itself.
    stack_.push_back(Frame{true, 0, false});
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back(Frame{false, 0, false});
    return *this;
}

// The frame is popped before the indent, so the bracket lines up with the line that opened it:
// with two containers open, items sit at 4 spaces and the inner bracket at 2. An empty container
// stays on one line, as {} or [].
void Writer::close(bool object) {
    assert(!stack_.empty() && stack_.back().object == object && !stack_.back().key_done && "unbalanced close");
    const bool had_items = stack_.back().count > 0;
    stack_.pop_back();
    if (had_items && style_.pretty) newline_indent(stack_.size());
    out_.push_back(object ? '}' : ']');
}

Writer& Writer::end_object() {
    close(true);
    return *this;
}

Writer& Writer::end_array() {
    close(false);
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_.append("null");
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
    return *this;
}

Writer& Writer::i64(std::int64_t v) {
    before_value();
    // The longest i64, -9223372036854775808, takes 20 characters, so the conversion cannot run out
    // of room and its error code is not read.
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out_.append(buf.data(), res.ptr);
    return *this;
}

Writer& Writer::u64(std::uint64_t v) {
    before_value();
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out_.append(buf.data(), res.ptr);
    return *this;
}

void Writer::write_number_text(std::string_view digits) {
    out_.append(digits);
    if (digits.find_first_of(".e") != std::string_view::npos) return;
    // Without a point a reader takes the digits for an integer: it refuses one past 64 bits, and
    // reads "-0" as a zero without its sign.
    const bool negative = digits.starts_with('-');
    // from_chars takes no minus sign for an unsigned type, so the sign is split off and judged
    // separately.
    const std::string_view magnitude = negative ? digits.substr(1) : digits;
    std::uint64_t as_integer = 0;
    const auto fits = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), as_integer);
    // The double 2^64 arrives as 18446744073709551616, overflows from_chars and gets ".0". A
    // negative value fits down to -2^63, while minus zero fails the nonzero test and comes out as
    // -0.0.
    const bool same_integer = fits.ec == std::errc() &&
                              (!negative || (as_integer != 0 && as_integer <= (std::uint64_t{1} << 63)));
    if (style_.point_zero || !same_integer) out_.append(".0");
}

Writer& Writer::f32(float v) {
    // null runs before_value itself, so this test has to come first; otherwise one value would be
    // announced twice.
    if (!std::isfinite(v)) return null();
    before_value();
    std::array<char, 32> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    write_number_text(std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())));
    return *this;
}

Writer& Writer::f64(double v) {
    if (!std::isfinite(v)) return null();
    before_value();
    std::array<char, 32> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    write_number_text(std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())));
    return *this;
}

Writer& Writer::string(std::string_view s) {
    before_value();
    write_string(s);
    return *this;
}

void Writer::write_string(std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out_.push_back('"');
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending stretch that needs no escaping
    // Appends the pending stretch in one piece. For a"b the quote at index 1 flushes a, the escape
    // follows, run becomes 2, and the last flush adds b.
    const auto flush = [&] { out_.append(s.substr(run, i - run)); };
    while (i < s.size()) {
        // Unsigned, because a plain char may be negative from 0x80 up and would then fail the
        // range tests.
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20U && b != '"' && b != '\\' && b < 0x80U) {
            ++i;
            continue;
        }
        if (b >= 0x80U) {
            const std::size_t len = utf8_sequence_length(s, i);
            if (len > 0) {
                i += len;
                continue;
            }
            // Only the one bad byte is stepped over, so a valid character right after it is kept.
            flush();
            out_.append("\xef\xbf\xbd");
            run = ++i;
            continue;
        }
        flush();
        switch (b) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '\b': out_.append("\\b"); break;
            case '\f': out_.append("\\f"); break;
            case '\n': out_.append("\\n"); break;
            case '\r': out_.append("\\r"); break;
            case '\t': out_.append("\\t"); break;
            default:
                out_.append("\\u00");
                out_.push_back(HEX[b >> 4]);
                out_.push_back(HEX[b & 0xfU]);
        }
        run = ++i;
    }
    flush();
    out_.push_back('"');
}

// Recurses once per nesting level, so the depth of the tree sets the stack use.
Writer& Writer::value(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return null();
        case Kind::Bool: return boolean(*v.as_bool());
        case Kind::Int: return i64(*v.as_i64());
        case Kind::UInt: return u64(*v.as_u64());
        case Kind::Float:
            if (v.is_f32()) {
                const auto f = v.as_f32();  // empty when not finite
                return f ? f32(*f) : null();
            }
            return f64(*v.as_f64());
        case Kind::String: return string(*v.as_string());
        case Kind::Array:
            begin_array();
            for (const Value& e : *v.as_array()) value(e);
            return end_array();
        case Kind::Object:
            begin_object();
            for (const auto& [k, e] : *v.as_object()) {
                key(k);
                value(e);
            }
            return end_object();
    }
    return *this;
}

std::string Writer::finish() {
    assert(stack_.empty() && root_done_ && "unfinished JSON document");
    if (style_.trailing_newline) out_.push_back('\n');
    std::string text = std::move(out_);
    // A moved-from string has unspecified contents, so it is cleared before the writer can take
    // another document.
    out_.clear();
    root_done_ = false;
    return text;
}

std::string to_json_text(const Value& value, const Style& style) {
    Writer w(style);
    w.value(value);
    return w.finish();
}

}  // namespace base::json
