#pragma once
// The report's text form: every object's keys in ascending byte order at every level,
// whatever order they were added in; single-precision floats widened to double; two-space
// indentation; no final newline.
#include <string>

#include "base/json/value.hpp"

namespace server::metrics::report {

// Sorts the members of every object in place (arrays keep their order) and widens every
// single-precision float, so 0.1f prints as 0.10000000149011612 whichever section wrote it.
void canonicalise(base::json::Value& value);

// The document canonicalised and pretty-printed, whole floats written with ".0".
std::string report_text(base::json::Value document);

}  // namespace server::metrics::report
