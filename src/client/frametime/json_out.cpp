/*
 * Turns a report into JSON text and puts it on disk. Measurements go in through measure, the
 * finished tree is sorted by key, and the text replaces the target in one atomic write.
 */
#include "client/frametime/json_out.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/json/writer.hpp"
#include "platform/atomic_write.hpp"

namespace client::frametime {

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

base::json::Value measure(double x) {
    const double r = round3(x);
    // The check follows the rounding because a finite input can still overflow there: 1e306 × 1000
    // is infinite and becomes null.
    if (!std::isfinite(r)) return nullptr;
    return r;
}

void sort_keys(base::json::Value& value) {
    if (base::json::Object* o = value.as_object()) {
        std::sort(o->begin(), o->end(), [](const base::json::Member& a, const base::json::Member& b) {
            return a.first < b.first;  // std::string compares bytes as unsigned char
        });
        for (auto& [_, v] : *o) sort_keys(v);
    } else if (base::json::Array* a = value.as_array()) {
        for (base::json::Value& v : *a) sort_keys(v);
    }
}

// Takes its own copy, so sorting leaves the caller's document in its insertion order.
std::string report_text(base::json::Value value) {
    sort_keys(value);
    base::json::Style style;
    style.point_zero = true;
    return base::json::to_json_text(value, style);
}

std::string compact_text(const base::json::Value& value) {
    base::json::Style style = base::json::Style::compact();
    style.point_zero = true;
    return base::json::to_json_text(value, style);
}

base::Status write_report(const std::filesystem::path& out, const base::json::Value& report) {
    // Refused before any text is built, and with the reason in the error.
    if (auto refusal = platform::output_path_refusal(out))
        return base::fail(base::ErrorKind::InvalidArgument, "cannot replace " + out.string() + ": " + std::string(*refusal));
    return platform::atomic_write(out, report_text(report), platform::Durability::Fast);
}

}  // namespace client::frametime
