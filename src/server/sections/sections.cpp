/*
 * Keeps at most one function per known report section name.
 */
#include "server/sections/sections.hpp"

#include <algorithm>

#include "engine/fatal.hpp"

namespace server::sections {

void add_report_section(engine::App& app, std::string_view name, SectionFn fn) {
    if (std::find(SECTION_NAMES.begin(), SECTION_NAMES.end(), name) == SECTION_NAMES.end())
        engine::fatal("metrics: no report section is called " + std::string(name));
    // The first call creates the list, so no plugin has to set it up.
    auto& sections = app.world().init_resource<ReportSections>();
    // A repeated name overwrites in place, so the last registration wins.
    for (auto& [n, f] : sections.provided) {
        if (n == name) {
            f = std::move(fn);
            return;
        }
    }
    sections.provided.emplace_back(std::string(name), std::move(fn));
}

}  // namespace server::sections
