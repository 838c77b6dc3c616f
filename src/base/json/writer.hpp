#pragma once
// The exact JSON writer: members in the order given, numbers in their shortest round-trip form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace base::json {

struct Style {
    bool pretty = true;            // two-space indent, one element per line
    bool trailing_newline = true;
    bool point_zero = false;       // whole floats as "3.0" rather than "3", so they read back as floats

    static constexpr Style compact() { return Style{false, false, false}; }
};

// Streams one document. Non-finite floats are written as null; strings that are not valid
// UTF-8 have each bad byte replaced by U+FFFD. Calls out of order (a value where a key is due,
// a key outside an object, an unclosed container at finish) are programming errors.
class Writer {
public:
    explicit Writer(Style style = {});

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);

    Writer& null();
    Writer& boolean(bool b);
    Writer& i64(std::int64_t v);
    Writer& u64(std::uint64_t v);
    Writer& f32(float v);
    Writer& f64(double v);
    Writer& string(std::string_view s);
    Writer& value(const Value& v);

    // The finished text; the writer is empty afterwards.
    std::string finish();

private:
    struct Frame {
        bool object;
        std::size_t count;
        bool key_done;
    };
    void before_value();
    void close(bool object);
    void newline_indent(std::size_t depth);
    void write_string(std::string_view s);
    void write_number_text(std::string_view digits);

    Style style_;
    std::string out_;
    std::vector<Frame> stack_;
    bool root_done_ = false;
};

std::string to_json_text(const Value& value, const Style& style = {});

}  // namespace base::json
