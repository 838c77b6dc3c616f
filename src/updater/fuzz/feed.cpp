// A release feed comes from the network: any bytes must parse or fail, and names from it are
// checked before they reach a path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto entries = updater::parse_feed(text)) {
        for (const updater::FeedEntry& e : *entries) {
            (void)updater::check_file_name(e.file_name);
            (void)e.is_full();
        }
        (void)updater::feed_json(*entries);
    }
    (void)updater::check_feed_channel(text.substr(0, 40));
    return 0;
}
