#pragma once
// The report's thirty sections: those a subsystem provided, then the ones the metrics fill.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "server/sections/sections.hpp"

namespace server::metrics::report {

using sections::ReportSections;
using sections::SECTION_NAMES;
using sections::SectionFn;

// Calls the thirty sections in table order and stores each under its name.
void add_sections(const engine::World& world, base::json::Value& report);

}  // namespace server::metrics::report
