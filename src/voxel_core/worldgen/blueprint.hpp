#pragma once
// Block blueprints written as text pictures: a legend line, then layers of rows from the bottom up.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace voxel_core::worldgen {

struct TemplateCell {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t block = 0;
    friend bool operator==(const TemplateCell&, const TemplateCell&) = default;
};

struct Template {
    std::vector<TemplateCell> cells;  // air omitted; layer, then row, then column order
    std::int32_t width = 0;
    std::int32_t height = 0;  // layer count
    std::int32_t depth = 0;
};

// Reads legend tokens one at a time from the text.
class LegendTokens {
public:
    explicit LegendTokens(std::string_view line) : rest_(line) {}
    // The next usable entry (its character as a code point, its block id), none when exhausted.
    std::optional<std::pair<char32_t, std::uint16_t>> next_legend_entry();

private:
    std::string_view rest_;
};

Template parse_blueprint(std::string_view text);

enum class StructureKind : std::uint8_t { House = 0, Tower = 1, Ruin = 2 };

// The three templates, parsed once on first use (thread-safe), in the order house, tower, ruin.
const std::vector<Template>& structure_templates();

}  // namespace voxel_core::worldgen
