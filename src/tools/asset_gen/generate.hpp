#pragma once
// The asset families and one run over them.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tools/asset_gen/output.hpp"

namespace tools::asset_gen {

struct Family {
    std::string_view name;
    base::Status (*generate)(const Output& out, std::size_t workers);
};

// blocks, models, sound, music, ui
std::span<const Family> families();

struct FamilyTime {
    std::string name;
    std::chrono::duration<double> seconds{};
};

// Runs the named families (all when `only` is empty) in table order.
base::Result<std::vector<FamilyTime>> generate(const Output& out, std::span<const std::string> only,
                                               std::size_t workers);

}  // namespace tools::asset_gen
