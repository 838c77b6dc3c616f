#pragma once
// The words the worlds panel shows for a world: when it was last played, its subtitle and
// its folder's size. The caller passes the current time.
#include <cstdint>
#include <string>

#include "client/singleplayer/store.hpp"

namespace client::singleplayer {

std::string relative_time(std::uint64_t then, std::uint64_t now);
std::string world_subtitle(const WorldSummary& world);
std::string size_text(std::uint64_t bytes);

}  // namespace client::singleplayer
