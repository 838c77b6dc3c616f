#pragma once
// A loaded bank in which every sound id has one short silent mono file (category 2), and
// helpers to read what the sound sources asked for.
#include <memory>
#include <string_view>
#include <vector>

#include "client/sound/bank.hpp"
#include "client/sound/voices.hpp"

namespace sound_fixture {

using client::sound::SoundRequest;
using client::sound::SoundRequests;

inline client::sound::SoundBank full_bank(std::uint8_t category = 2) {
    client::sound::ManifestLoad load;
    for (client::sound::SoundId id = 0; id < client::sound::SOUND_ID_COUNT; ++id) {
        client::sound::BankSlot slot;
        auto file = std::make_unique<audio::DecodedSample>();
        file->channels = 1;
        file->rate = 48000;
        file->frame_count = 480;
        file->frames.assign(480, 0.0F);
        slot.views.push_back({file->frames.data(), 480, 1, 48000});
        slot.files.push_back(std::move(file));
        slot.category = category;
        load.slots[id] = std::move(slot);
    }
    client::sound::SoundBank bank;
    (void)bank.install(std::move(load));
    return bank;
}

inline std::vector<SoundRequest> named(const SoundRequests& q, std::string_view name) {
    std::vector<SoundRequest> out;
    for (const SoundRequest& r : q.requests) {
        if (client::sound::sound_name(r.sound) == name) out.push_back(r);
    }
    return out;
}

}  // namespace sound_fixture
