/*
 * Loads the sound manifest and picks and prepares voices from the result. read_sound_manifest
 * checks the manifest, reads and decodes the files of each slot and gathers warnings; install then
 * moves the usable slots into the bank. From then on voice_from_bank chooses a variant, varies
 * pitch and gain from the seed and fills in the start data. Each slot remembers its last two
 * variants, so the choice depends on earlier calls as well as on the seed.
 */
#include "client/sound/bank.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json/reader.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace client::sound {

namespace {

// The position in the list is the category number, so the order has to match the bus numbers that
// set_bus_gain takes. The match is exact, and an unknown name gives none.
std::optional<std::uint8_t> category_of(const std::string& s) {
    static constexpr std::array<std::string_view, 5> NAMES{"world", "water", "ambience", "players", "ui"};
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        if (s == NAMES[i]) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

// A missing key, a value of another type and a number that does not convert all give the fallback,
// without a warning.
float number_or(const base::json::Value& slot, std::string_view key, float fallback) {
    const base::json::Value* v = slot.find(key);
    if (v == nullptr || !v->is_number()) return fallback;
    const auto d = v->as_f64();
    return d ? static_cast<float>(*d) : fallback;
}

// A manifest names files inside its own folder; anything else is refused rather than read.
bool stays_inside(const std::filesystem::path& p) {
    // Judges the text of the path alone. Any ".." part is refused, even in "a/../b", which would
    // end up inside.
    if (p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    for (const auto& part : p) {
        if (part == "..") return false;
    }
    return true;
}

// Plain reads of at most max_bytes, not a stream: a folder in a file's place is an error text
// rather than an exception out of the load task, and a file of gigabytes is refused before its
// bytes are held.
base::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Reads errno, so it has to run directly after the failed call, before anything else can
    // change it.
    const auto system_error = [] {
        const char* desc = ::strerrordesc_np(errno);
        return base::fail(base::ErrorKind::Io, desc != nullptr ? desc : "unknown error");
    };
    const auto too_large = [&] {
        return base::fail(base::ErrorKind::OutOfRange, fmt::format("larger than {} B", max_bytes));
    };
    // Through the shared opener: a named pipe in a sound's place would hold the load for ever.
    auto opened = platform::open_for_reading(path);
    if (!opened) return base::fail(opened.error().kind, platform::read_failure_description(opened.error(), path));
    const int fd = opened->get();
    std::vector<std::uint8_t> bytes;
    // The size check refuses a large regular file before reading it. It does not replace the check
    // in the loop, as a file can grow meanwhile and other kinds of file skip this block.
    if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error();
        if (n == 0) return bytes;
        // Tested before the insert, so the buffer never holds more than max_bytes; a file of
        // exactly that size passes.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
}

}  // namespace

ManifestLoad read_sound_manifest(const std::filesystem::path& manifest) {
    ManifestLoad out;
    const std::string where = manifest.string();
    // Moves the result out, so each call has to be the last thing the function does.
    auto empty_bank = [&](const std::string& error) {
        out.warnings.push_back(fmt::format("sound: manifest {}: {}; empty bank", where, error));
        return std::move(out);
    };
    const auto text = read_file(manifest, MAX_MANIFEST_BYTES);
    if (!text) return empty_bank(text.error().message);
    // Borrows the bytes of text, which therefore has to outlive the parse.
    const std::string_view view(reinterpret_cast<const char*>(text->data()), text->size());
    auto doc = base::json::parse_with_position(view);
    if (!doc) {
        std::string reason = doc.error().error.message;
        // The reader puts the place first ("line L, column C: why"); the warning puts it last.
        if (const auto colon = reason.find(": "); reason.starts_with("line ") && colon != std::string::npos) {
            reason = reason.substr(colon + 2);
        }
        return empty_bank(fmt::format("{} at line {} column {}", reason, doc.error().line, doc.error().column));
    }
    const base::json::Value& root = *doc;
    const base::json::Value* format = root.is_object() ? root.find("format") : nullptr;
    const std::optional<std::uint64_t> found =
        format != nullptr && format->is_integer() ? format->as_u64() : std::optional<std::uint64_t>{};
    if (!found || *found != 1) {
        // A missing or non-integer format reads "format None, expected 1"; a 2 reads "format
        // Some(2), expected 1".
        return empty_bank(fmt::format("format {}, expected 1", found ? fmt::format("Some({})", *found) : "None"));
    }
    const base::json::Value* slots = root.find("slots");
    if (slots == nullptr || !slots->is_object()) return empty_bank("no slots object");

    std::vector<const base::json::Member*> members;
    for (const auto& m : *slots->as_object()) members.push_back(&m);
    // Sorting by name makes the order of loading and of the warnings independent of the order in
    // the manifest. The pointers lead into doc, which lives until the return.
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    const std::filesystem::path folder = manifest.parent_path();
    for (const base::json::Member* m : members) {
        const std::string& name = m->first;
        const auto id = sound_id(name);
        if (!id) {
            out.warnings.push_back(fmt::format("sound: manifest {}: unknown slot {} ignored", where, name));
            continue;
        }
        const base::json::Value& value = m->second;
        const base::json::Value* cat = value.is_object() ? value.find("category") : nullptr;
        const auto category = cat != nullptr && cat->as_string() != nullptr ? category_of(*cat->as_string()) : std::nullopt;
        if (!category) {
            out.warnings.push_back(fmt::format("sound: manifest {}: slot {} has no valid category; ignored", where, name));
            continue;
        }
        BankSlot slot;
        slot.category = *category;
        if (const base::json::Value* files = value.find("files"); files != nullptr && files->is_array()) {
            for (const base::json::Value& f : *files->as_array()) {
                const base::json::Value* p = f.is_object() ? f.find("path") : nullptr;
                // An entry without a path string is passed over without a warning.
                if (p == nullptr || p->as_string() == nullptr) continue;
                const std::filesystem::path rel(*p->as_string());
                const std::filesystem::path file = folder / rel;
                // Has to come before the read, so that a refused path is never opened.
                if (!stays_inside(rel)) {
                    out.warnings.push_back(fmt::format(
                        "sound: {} (slot {}): the path leaves the manifest's folder; left out", file.string(), name));
                    continue;
                }
                const auto bytes = read_file(file, SOUND_FILE_MAX_BYTES);
                if (!bytes) {
                    out.warnings.push_back(
                        fmt::format("sound: {} (slot {}): {}; left out", file.string(), name, bytes.error().message));
                    continue;
                }
                auto decoded = audio::decode_sound_file(*bytes);
                if (!decoded) {
                    out.warnings.push_back(
                        fmt::format("sound: {} (slot {}): {}; left out", file.string(), name, decoded.error().message));
                    continue;
                }
                // Counts the decoded size, not the size of the file on disk.
                out.total_bytes += decoded->bytes();
                slot.files.push_back(std::make_unique<audio::DecodedSample>(std::move(*decoded)));
            }
        }
        if (const base::json::Value* loop = value.find("loop"); loop != nullptr && loop->is_bool()) {
            slot.looping = loop->as_bool().value_or(false);
        }
        slot.gain_db = number_or(value, "gain_db", 0.0F);
        slot.ref_m = number_or(value, "ref_m", 4.0F);
        slot.max_m = number_or(value, "max_m", 96.0F);
        // The views are built once the file list is complete. They point at frames owned by the
        // samples on the heap, so they stay valid when the slot is moved into the result and later
        // into the bank.
        for (const auto& f : slot.files) {
            slot.views.push_back(audio::Sample{f->frames.data(), f->frame_count, f->channels, f->rate});
        }
        // A slot whose files were all left out is still stored here; install passes over it.
        out.slots[*id] = std::move(slot);
    }
    return out;
}

SoundBank::SoundBank() = default;

// Takes over only slots with at least one file, so an engaged slot in the bank always has a
// variant to play. An empty slot in the load leaves the bank's own entry as it is.
std::string SoundBank::install(ManifestLoad load) {
    std::size_t filled = 0;
    std::size_t files = 0;
    for (std::size_t i = 0; i < SOUND_ID_COUNT; ++i) {
        if (load.slots[i] && !load.slots[i]->files.empty()) {
            files += load.slots[i]->files.size();
            ++filled;
            slots_[i] = std::move(load.slots[i]);
        }
    }
    loaded_bytes_ = load.total_bytes;
    loaded_ = true;
    return fmt::format("sound: bank {} slots, {} files, {:.2f} MB", filled, files,
                       static_cast<double>(loaded_bytes_) / 1048576.0);
}

std::optional<PreparedVoice> SoundBank::voice_from_bank(SoundId id, std::uint64_t seed, const StartRequest& request,
                                                        std::string* warning) {
    // A bank that is not loaded yet gives no voice but does not count as missing and does not use
    // up the slot's one warning.
    if (!loaded_ || id >= SOUND_ID_COUNT) return std::nullopt;
    if (!slots_[id]) {
        ++missing_;
        // The flag is set even if the caller passes no warning string, so the text is then not
        // offered again.
        if (!warned_[id]) {
            warned_[id] = true;
            if (warning != nullptr) *warning = fmt::format("sound: slot {} has no files in the bank", sound_name(id));
        }
        return std::nullopt;
    }
    BankSlot& slot = *slots_[id];
    const auto n = static_cast<std::uint16_t>(slot.files.size());
    std::uint16_t index = 0;
    if (n > 1) {
        // The seed picks a starting point and the loop steps on from it. With 3 files, seed 7,
        // last 1 and previous 0, it starts at 7 % 3 = 1, which was just played, and ends at 2. At
        // most two variants are barred, so with three or more files one is always found; the
        // initial 0xFFFF matches no index in practice.
        index = static_cast<std::uint16_t>(seed % n);
        // Never the file just played, and with three or more never the one before it either.
        for (std::uint16_t tries = 0; tries < n; ++tries) {
            if (index != slot.last_variant && (n <= 2 || index != slot.prev_variant)) break;
            index = static_cast<std::uint16_t>((index + 1) % n);
        }
    }
    // The old last variant has to be saved before the next line overwrites it.
    slot.prev_variant = slot.last_variant;
    slot.last_variant = index;

    base::SplitMix64 draws{seed};
    // The shift keeps the top 24 bits, and division by 2^24 gives a value from 0 up to but not
    // including 1. The same seed repeats the same pitch and gain.
    const double u1 = static_cast<double>(draws.next() >> 40) / 16777216.0;
    const double u2 = static_cast<double>(draws.next() >> 40) / 16777216.0;
    // Shifts the pitch by up to half a semitone either way: a draw of 0 gives 2^(-0.5 / 12), about
    // 0.972, and a draw of 0.5 leaves the speed unchanged.
    const double factor = std::pow(2.0, ((2.0 * u1 - 1.0) * 0.5) / 12.0) * request.speed;
    const audio::Sample& file = slot.views[index];

    PreparedVoice v;
    v.start.id = id;
    v.start.variant = index;
    // Points into the slot's views, so the prepared voice must not be used after the slot is
    // replaced or the bank is gone.
    v.start.sample = &file;
    // Also converts between sample rates: a 44100 Hz file at 48000 Hz output and factor 1 advances
    // 0.91875 frames per output frame.
    v.start.rate = static_cast<double>(file.rate) * factor / output_rate_;
    // A loop starts at the current clock and ignores the request's time and delay.
    v.start.at_s = slot.looping ? clock_ : request.time_s + request.delay_s;
    v.start.from = 0;
    v.start.looping = slot.looping;
    v.start.category = slot.category;
    v.position = request.position;
    v.handle = request.handle;
    // Adds up to 1.5 dB either way from the second draw, independent of the pitch draw.
    v.gain_db = slot.gain_db + request.gain_offset_db + static_cast<float>((2.0 * u2 - 1.0) * 1.5);
    return v;
}

}  // namespace client::sound
