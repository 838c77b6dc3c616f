#pragma once
// The strict JSON reader for stored files and outside input.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace base::json {

struct Limits {
    std::size_t max_bytes = std::size_t{64} << 20;
    std::size_t max_depth = 128;  // open arrays and objects at once
};

// Where and why a document was refused. Line and column are 1-based (the column counts code
// points); both are 0 when the fault has no place in the text (the size limit).
struct ParseError {
    Error error;
    std::size_t line = 0;
    std::size_t column = 0;
};

// Refuses duplicate keys, integers beyond the i64/u64 range, invalid UTF-8, comments, trailing
// content, and input beyond the limits. Integers stay integers; "3.0" is a float.
// The error message reads "line L, column C: reason".
std::expected<Value, ParseError> parse_with_position(std::string_view text, const Limits& limits = {});
Result<Value> parse(std::string_view text, const Limits& limits = {});

// Reads and parses a whole file; the error message begins with the path.
Result<Value> read_json_file(const std::filesystem::path& path, const Limits& limits = {});

}  // namespace base::json
