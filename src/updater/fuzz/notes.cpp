// Release notes come from the feed: any markdown must give bounded, clean notes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "updater/notes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const updater::ReleaseNotes notes = updater::release_notes_for(text.substr(0, 64), text);
    if (notes.bullets.size() > updater::NOTE_BULLETS_MAX || notes.version.size() > updater::NOTE_VERSION_BYTES) std::abort();
    for (const auto& b : notes.bullets)
        if (b.empty() || b.size() > updater::NOTE_BULLET_BYTES || !base::utf8_valid(b)) std::abort();
    if (notes.title && (notes.title->empty() || notes.title->size() > updater::NOTE_TITLE_BYTES)) std::abort();
    if (notes.released && notes.released->size() != 10) std::abort();
    (void)updater::parse_version_triple(text);
    (void)updater::notes_from_json(text);
    return 0;
}
