#pragma once
// The block textures: one folder per layer slot under "blocks/", each with the
// channel images of that slot, 1024 x 1024 JPEG.
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tools/asset_gen/output.hpp"

namespace tools::asset_gen {

struct LayerFiles {
    std::string_view layer;
    bool ao = false;
    bool displacement = false;
    bool opacity = false;
    std::string_view twin;  // empty, or the slot whose normal, roughness, ao and displacement it shares
};

// What the generator makes for every slot of the layer table, in slot order.
std::vector<LayerFiles> block_layer_files();

base::Status generate_blocks(const Output& out, std::size_t workers);

}  // namespace tools::asset_gen
