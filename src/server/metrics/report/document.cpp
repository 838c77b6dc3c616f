/*
 * Prepares a report for printing: report_text takes its document by value, so canonicalise
 * reorders and widens that parameter in place before it is printed.
 */
#include "server/metrics/report/document.hpp"

#include <algorithm>

#include "base/json/writer.hpp"

namespace server::metrics::report {

void canonicalise(base::json::Value& value) {
    if (auto* object = value.as_object()) {
        std::sort(object->begin(), object->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& member : *object) canonicalise(member.second);
    } else if (auto* array = value.as_array()) {
        for (auto& element : *array) canonicalise(element);
    } else if (value.is_f32()) {
        // The value is replaced where it stands, so its place in the enclosing array or object is
        // unchanged.
        value = base::json::Value(*value.as_f64());
    }
}

std::string report_text(base::json::Value document) {
    canonicalise(document);
    base::json::Style style;
    style.pretty = true;
    style.trailing_newline = false;
    style.point_zero = true;
    return base::json::to_json_text(document, style);
}

}  // namespace server::metrics::report
