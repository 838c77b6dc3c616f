#pragma once
// The block texture layer slots and the source channels each slot may have.
// One table for the material preparation, the asset generators and the asset check.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace client::materials {

inline constexpr std::size_t LAYER_COUNT = 47;

// A slot's index is its layer in all three block texture arrays; its name is
// the folder of its source images under "blocks/".
extern const std::array<std::string_view, LAYER_COUNT> LAYER_NAMES;

std::optional<std::size_t> layer_index(std::string_view name);

enum class ChannelNeed : std::uint8_t {
    Always,      // every slot has it
    UnlessTwin,  // a slot with a twin takes its twin's copy instead
    Optional,    // missing means the channel's default
};

struct ChannelRule {
    std::string_view name;
    ChannelNeed need;
};

inline constexpr std::size_t CHANNEL_COUNT = 6;

// Source images are 1024 x 1024 and decode to RGBA8.
inline constexpr std::uint32_t LAYER_SOURCE_SIDE = 1024;

inline constexpr std::array<ChannelRule, CHANNEL_COUNT> CHANNELS{{
    {"albedo", ChannelNeed::Always},
    {"normal", ChannelNeed::UnlessTwin},
    {"roughness", ChannelNeed::UnlessTwin},
    {"ao", ChannelNeed::Optional},
    {"displacement", ChannelNeed::Optional},
    {"opacity", ChannelNeed::Optional},
}};

// The channels whose files decide twins: slots whose four files are byte for
// byte the same share normal and material texels.
inline constexpr std::array<std::string_view, 4> TWIN_CHANNELS{"normal", "roughness", "ao",
                                                               "displacement"};

// root / "blocks" / layer / "<channel>.jpg"
std::filesystem::path layer_channel_path(const std::filesystem::path& asset_root,
                                         std::string_view layer, std::string_view channel);

}  // namespace client::materials
