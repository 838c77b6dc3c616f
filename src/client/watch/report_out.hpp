#pragma once
// How every watch report is written: keys in ascending byte order at every level, two-space
// indent, a value that is not finite as null, and the file replaced whole through a rename.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace client::watch {

// A timed run (--frametime-out) asks to exit from this last-phase system, and the process ends
// with that frame: every report that is written at the first exit request runs after it.
inline constexpr std::string_view FRAME_TIMES_CAPTURE = "client::frametime::capture_frame_times";

// A 64-bit float, or null when it is not finite.
base::json::Value finite_or_null(double x);

void sort_keys(base::json::Value& value);
// Sorted and indented by two spaces, without a closing newline.
std::string pretty_text(base::json::Value value);
// Sorted, on one line, for the log.
std::string compact_text(base::json::Value value);

// Writes the pretty text through "<out>.tmp" and a rename, so a reader never sees half of it;
// an `out` that is a folder, pipe, socket or device is refused, never replaced.
base::Status write_watch_report(const std::filesystem::path& out, const base::json::Value& report);

}  // namespace client::watch
