#pragma once
// One sound log entry as the watch tests write them into a log by hand.
#include <cstdint>
#include <string_view>

#include "client/sound/log.hpp"
#include "client/sound/sound_ids.hpp"

namespace sound_test {

inline client::sound::SoundLogRecord log_record(client::sound::LogKind kind, std::string_view name, std::uint32_t frame) {
    client::sound::SoundLogRecord r;
    r.kind = kind;
    r.slot = *client::sound::sound_id(name);
    r.frame = frame;
    return r;
}

}  // namespace sound_test
