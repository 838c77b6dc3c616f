#pragma once
// The per-layer parameter table of the chunk material: texture scale, the
// rock y raise and the flag bits, one vec4 per layer slot plus one empty entry.
#include <array>
#include <cstdint>

#include "client/materials/layer_names.hpp"

namespace client::materials {

struct MaterialSwitches {
    bool stonefix = true;
    bool farpath = true;
    bool grade = true;
    bool blockvar = true;
};

using LayerParamTable = std::array<std::array<float, 4>, LAYER_COUNT + 1>;

LayerParamTable layer_param_table(const MaterialSwitches& switches);

}  // namespace client::materials
