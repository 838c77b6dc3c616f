#pragma once
// The one way the frame-time reports are written: every object's keys in ascending byte order,
// two-space indent, counts as integers, measurements as doubles rounded to three decimals
// ("17.0" stays a double), and a value that is not finite as null.
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace client::frametime {

// round(x × 1000) ÷ 1000, halves away from zero.
double round3(double x);
// The rounded measurement as a JSON double, or null when it is not finite.
base::json::Value measure(double x);

// Sorts the keys of every object, at every level.
void sort_keys(base::json::Value& value);
// The report's text: sorted keys, indented, whole doubles with their ".0", a closing newline.
std::string report_text(base::json::Value value);
// One line, for values quoted in log lines: a string in double quotes, null as null.
std::string compact_text(const base::json::Value& value);

// Writes the report through "<out>.tmp" and a rename, so a reader never sees half of it.
// An `out` that is a folder, a pipe, a socket or a device is refused, never replaced.
base::Status write_report(const std::filesystem::path& out, const base::json::Value& report);

}  // namespace client::frametime
