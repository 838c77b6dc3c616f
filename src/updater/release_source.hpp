#pragma once
// The updater's own release source: the feed of a channel and the packages, from a base URL or
// a folder, with the same rules for both. Nothing downloaded is kept unchecked: a package must
// be exactly its announced size (at most 4 GiB, and no more than the disk has free) and match
// its SHA-256, hashed while it arrives; otherwise the file is deleted. With a public key
// installed the feed must carry its Ed25519 signature.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "updater/feed.hpp"

namespace updater {

// The entries of the feed fetched last, shared with the updater thread for the notes.
struct LastFeed {
    std::mutex mutex;
    std::vector<FeedEntry> entries;
    std::vector<FeedEntry> copy() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

struct BaseUrl {
    std::string url;  // no trailing '/'
};
using ReleaseLocation = std::variant<BaseUrl, std::filesystem::path>;

class ReleaseSource {
public:
    using PublicKey = std::array<std::uint8_t, 32>;
    ReleaseSource(ReleaseLocation location, std::optional<PublicKey> key, std::shared_ptr<LastFeed> last_feed);

    base::Result<std::vector<FeedEntry>> fetch_feed(std::string_view channel) const;
    // Writes exactly the entry's bytes to `local`, checked; on any failure `local` is gone.
    base::Status download_package(const FeedEntry& entry, const std::filesystem::path& local,
                                  const base::Sender<std::int16_t>& progress) const;

    const ReleaseLocation& location() const { return location_; }
    const std::shared_ptr<LastFeed>& last_feed() const { return last_feed_; }

private:
    base::Status copy_package(const FeedEntry& entry, const std::filesystem::path& local,
                              const base::Sender<std::int16_t>& progress) const;
    ReleaseLocation location_;
    std::optional<PublicKey> key_;
    std::shared_ptr<LastFeed> last_feed_;
};

// What a fetched feed must pass before its entries count: valid UTF-8, at most 1 MiB and, with
// a key, the Ed25519 signature of its exact bytes in the signature file's text, which is asked
// for only then (an error fetching it refuses the feed like a bad signature).
base::Result<std::vector<FeedEntry>> check_feed(std::string_view text, const std::optional<ReleaseSource::PublicKey>& key,
                                                const std::function<base::Result<std::string>()>& signature_text);

// The whole-request time limit of a package: 60 s plus 1 s for every 32 KiB announced.
std::chrono::milliseconds package_time_limit(std::uint64_t size);
// The percentage steps a download reports: floor(total × 20 / size) × 5.
std::int16_t progress_percent(std::uint64_t received, std::uint64_t size);

}  // namespace updater
