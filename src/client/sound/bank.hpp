#pragma once
// The sound bank: every sound id's samples and playback values, read from
// "sound/manifest.json" under the asset root, and the preparation of a voice's start.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/commands.hpp"
#include "audio/decode.hpp"
#include "base/error.hpp"
#include "client/materials/asset_limits.hpp"
#include "client/sound/commands.hpp"
#include "client/sound/sound_ids.hpp"

namespace client::sound {

struct BankSlot {
    // Samples are held behind stable pointers: the mixer plays them in place.
    std::vector<std::unique_ptr<audio::DecodedSample>> files;
    std::vector<audio::Sample> views;  // one per file, pointing into `files`
    float gain_db = 0.0F;
    float ref_m = 4.0F;
    float max_m = 96.0F;
    std::uint8_t category = 0;
    bool looping = false;
    std::uint16_t last_variant = 0xFFFF;
    std::uint16_t prev_variant = 0xFFFF;
};

struct ManifestLoad {
    std::array<std::optional<BankSlot>, SOUND_ID_COUNT> slots;
    std::uint64_t total_bytes = 0;
    std::vector<std::string> warnings;  // the "sound: ..." lines, in order
};

inline constexpr std::uint64_t MAX_MANIFEST_BYTES = SOUND_MANIFEST_MAX_BYTES;

// Reads the manifest and every file it names. Runs on the I/O pool. Never fails: what cannot
// be used is warned about and left out.
ManifestLoad read_sound_manifest(const std::filesystem::path& manifest);

// The start data a request hands to the bank.
struct StartRequest {
    std::optional<Vec3> position;
    float speed = 1.0F;
    float gain_offset_db = 0.0F;
    std::uint32_t handle = 0;
    double time_s = 0.0;
    double delay_s = 0.0;
};

struct PreparedVoice {
    PreparedStart start;
    std::optional<Vec3> position;
    std::uint32_t handle = 0;
    float gain_db = 0.0F;
};

// Resource.
class SoundBank {
public:
    SoundBank();
    // Installs a finished load. Returns the "sound: bank ..." line.
    std::string install(ManifestLoad load);
    bool loaded() const { return loaded_; }
    std::uint64_t loaded_bytes() const { return loaded_bytes_; }
    std::uint64_t missing() const { return missing_; }
    double clock() const { return clock_; }
    void set_clock(double s) { clock_ = s; }
    std::uint32_t output_rate() const { return output_rate_; }
    const std::optional<BankSlot>& slot(SoundId id) const { return slots_[id]; }

    // A voice's start, or none (not loaded, or no files: then counted and warned once, the
    // warning's text in `warning`).
    std::optional<PreparedVoice> voice_from_bank(SoundId id, std::uint64_t seed, const StartRequest& request,
                                                 std::string* warning = nullptr);

private:
    std::array<std::optional<BankSlot>, SOUND_ID_COUNT> slots_;
    std::array<bool, SOUND_ID_COUNT> warned_{};
    std::uint64_t loaded_bytes_ = 0;
    std::uint64_t missing_ = 0;
    double clock_ = 0.0;
    std::uint32_t output_rate_ = 48000;
    bool loaded_ = false;
};

}  // namespace client::sound
