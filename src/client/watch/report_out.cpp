/*
 * Turns a report value into sorted JSON text, either indented for the output file or on one line
 * for the log, and writes the file.
 */
#include "client/watch/report_out.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/json/writer.hpp"
#include "platform/atomic_write.hpp"

namespace client::watch {

// JSON has no notation for NaN or infinity, so they become null.
base::json::Value finite_or_null(double x) {
    if (!std::isfinite(x)) return nullptr;
    return x;
}

// Arrays keep the order of their elements; just the objects inside them are sorted.
void sort_keys(base::json::Value& value) {
    if (base::json::Object* o = value.as_object()) {
        std::sort(o->begin(), o->end(), [](const base::json::Member& a, const base::json::Member& b) { return a.first < b.first; });
        for (auto& [_, v] : *o) sort_keys(v);
    } else if (base::json::Array* a = value.as_array()) {
        for (base::json::Value& v : *a) sort_keys(v);
    }
}

// The value is taken by copy, so sorting leaves the caller's report as it was.
std::string pretty_text(base::json::Value value) {
    sort_keys(value);
    base::json::Style style;
    style.trailing_newline = false;
    return base::json::to_json_text(value, style);
}

std::string compact_text(base::json::Value value) {
    sort_keys(value);
    return base::json::to_json_text(value, base::json::Style::compact());
}

base::Status write_watch_report(const std::filesystem::path& out, const base::json::Value& report) {
    if (auto refusal = platform::output_path_refusal(out))
        return base::fail(base::ErrorKind::InvalidArgument, std::string(*refusal));
    return platform::atomic_write(out, pretty_text(report), platform::Durability::Fast);
}

}  // namespace client::watch
