/*
 * Fetches a channel's feed and downloads packages, from a local folder or over HTTP, depending on
 * which kind of location the source holds. A feed passes through check_feed, which verifies its
 * signature when a key is set before parsing it, and the parsed entries are also stored in a
 * shared record under its mutex. A package is checked against its feed entry first, then streamed
 * through PackageWriter, which counts and hashes it on the way to disk. The entry's size and
 * SHA256 decide whether the file stays.
 */
#include "updater/release_source.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <span>
#include <system_error>

#include "base/channel.hpp"
#include "base/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "updater/digest.hpp"
#include "updater/http.hpp"

namespace updater {
namespace {

constexpr std::chrono::milliseconds FEED_TIME_LIMIT{10'000};
constexpr std::size_t COPY_BUFFER = 64 * 1024;
// 128 bits wide, so that a byte count times 20 cannot overflow in progress_percent. The
// __extension__ keeps pedantic builds from warning about the type.
__extension__ typedef unsigned __int128 Wide;

std::string feed_name(std::string_view channel) { return fmt::format("releases.{}.json", channel); }

// Reads a whole small file of a folder source, refusing more than `limit` bytes.
base::Result<std::string> read_folder_file(const std::filesystem::path& path, std::size_t limit) {
    return platform::read_file(path, limit);
}

// Gets a small file from either kind of location into memory. The limit is enforced while the body
// arrives, so an endless reply stops at the limit instead of filling memory.
base::Result<std::string> fetch_text(const ReleaseLocation& location, std::string_view name, std::size_t limit) {
    if (const auto* folder = std::get_if<std::filesystem::path>(&location)) return read_folder_file(*folder / name, limit);
    std::string text;
    const BodySink sink = [&](std::string_view piece) -> base::Status {
        // The text never grows past the limit, so the subtraction below cannot wrap.
        if (text.size() + piece.size() > limit) {
            text.append(piece.substr(0, limit - text.size()));
            return base::fail(base::ErrorKind::OutOfRange, "feed: body over 1 MiB");
        }
        text.append(piece);
        return {};
    };
    auto got = http_get("feed", std::get<BaseUrl>(location).url + "/" + std::string(name), FEED_TIME_LIMIT, sink);
    if (!got) return std::unexpected(got.error());
    return text;
}

// Streams one package into `local`, counting, hashing and reporting progress.
class PackageWriter {
public:
    PackageWriter(const FeedEntry& entry, platform::UniqueFd fd, const base::Sender<std::int16_t>& progress)
        : entry_(entry), fd_(std::move(fd)), progress_(progress) {}

    base::Status take(std::string_view piece) {
        // Counted before writing, so the piece that crosses the announced size is refused whole
        // and the file does not exceed that size.
        received_ += piece.size();
        if (received_ > entry_.size) return size_fault();
        if (auto s = platform::write_all(fd_.get(), piece); !s) return s;
        hash_.update(piece);
        const std::int16_t pct = progress_percent(received_, entry_.size);
        // Sent just when the rounded value rises, so many small pieces cause at most 20 messages,
        // from 5 to 100. The starting 0 is not sent.
        if (pct > last_sent_) {
            last_sent_ = pct;
            (void)progress_.send(pct);  // a receiver that has gone wants no more values
        }
        return {};
    }
    base::Status finish(const Sha256Digest& expected) {
        // A short package is told apart from a damaged one by testing the size first. The flush
        // comes last, so success means right size, right hash and data flushed.
        if (received_ != entry_.size) return size_fault();
        if (hash_.finish() != expected) return base::fail(base::ErrorKind::Corrupt, "package: sha256 mismatch");
        return platform::flush_file(fd_.get());
    }

private:
    base::Status size_fault() const {
        return base::fail(base::ErrorKind::Corrupt, fmt::format("package: {} bytes, expected {}", received_, entry_.size));
    }
    const FeedEntry& entry_;
    platform::UniqueFd fd_;
    const base::Sender<std::int16_t>& progress_;
    Sha256 hash_;
    std::uint64_t received_ = 0;
    std::int16_t last_sent_ = 0;
};

}  // namespace

// Allows one minute plus the time at 32768 bytes a second: 3276800 bytes give 100000 + 60000 =
// 160000 ms. A size too large to multiply by 1000 saturates instead of wrapping to a short limit.
std::chrono::milliseconds package_time_limit(std::uint64_t size) {
    const std::uint64_t ms = size > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max()
                                                                                    : size * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(ms / 32768 + 60000, 1ull << 62)));
}

// Rounds down to steps of 5, so 100 appears only when everything has arrived. Of 1000 bytes, 49
// give 0, 50 give 5 and 999 give 95. A size of 0 is treated as 1 to avoid dividing by zero.
std::int16_t progress_percent(std::uint64_t received, std::uint64_t size) {
    const std::uint64_t denom = std::max<std::uint64_t>(size, 1);
    const std::uint64_t steps = received >= denom ? 20 : static_cast<std::uint64_t>(static_cast<Wide>(received) * 20 / denom);
    return static_cast<std::int16_t>(steps * 5);
}

// Checks a feed's text and parses it. The signature is passed as a function so that it is fetched
// only when there is a key and the text has passed the checks before it.
base::Result<std::vector<FeedEntry>> check_feed(std::string_view text, const std::optional<ReleaseSource::PublicKey>& key,
                                                const std::function<base::Result<std::string>()>& signature_text) {
    if (!base::utf8_valid(text)) return base::fail(base::ErrorKind::Io, "stream did not contain valid UTF-8");
    if (text.size() > FEED_MAX_BYTES) return base::fail(base::ErrorKind::OutOfRange, "feed: body over 1 MiB");
    if (key) {
        auto sig_text = signature_text();
        auto sig = sig_text ? parse_signature_file(*sig_text) : base::Result<Ed25519Signature>(std::unexpected(sig_text.error()));
        // A signature that cannot be fetched, cannot be parsed or does not match gives the same
        // error, so with a key set a missing signature file never lets a feed through.
        if (!sig || !ed25519_verify(*key, text, *sig)) return base::fail(base::ErrorKind::Corrupt, "feed: bad signature");
    }
    return parse_feed(text);
}

// last_feed must not be null: fetch_feed locks its mutex without a check.
ReleaseSource::ReleaseSource(ReleaseLocation location, std::optional<PublicKey> key, std::shared_ptr<LastFeed> last_feed)
    : location_(std::move(location)), key_(key), last_feed_(std::move(last_feed)) {}

base::Result<std::vector<FeedEntry>> ReleaseSource::fetch_feed(std::string_view channel) const {
    // The channel becomes part of a file name or URL, so it is checked before either is built.
    if (auto ok = check_feed_channel(channel); !ok) return std::unexpected(ok.error());
    // One byte above the feed's limit is let through, so a body of 1048577 bytes is still read and
    // then refused by check_feed.
    auto text = fetch_text(location_, feed_name(channel), FEED_MAX_BYTES + 1);
    if (!text) {
        if (text.error().kind == base::ErrorKind::OutOfRange && std::holds_alternative<std::filesystem::path>(location_))
            return base::fail(base::ErrorKind::OutOfRange, "feed: body over 1 MiB");
        return std::unexpected(text.error());
    }
    auto entries = check_feed(*text, key_, [&] { return fetch_text(location_, feed_name(channel) + ".sig", 1024); });
    if (!entries) return entries;
    {
        std::lock_guard lock(last_feed_->mutex);
        // Replaced only after a successful check, so a failed fetch leaves the last good list in
        // place.
        last_feed_->entries = *entries;
    }
    return entries;
}

// Refuses a bad name, digest or size before the local file is touched. After that a failed copy
// removes the file, so a partial or unverified package is not left behind.
base::Status ReleaseSource::download_package(const FeedEntry& entry, const std::filesystem::path& local,
                                             const base::Sender<std::int16_t>& progress) const {
    if (auto ok = check_file_name(entry.file_name); !ok) return ok;
    const auto expected = parse_sha256_hex(entry.sha256);
    // The digest is parsed here ahead of the transfer, and copy_package relies on it when it
    // dereferences its own parse of the same text.
    if (!expected || entry.sha256.size() != 64)
        return base::fail(base::ErrorKind::Corrupt, "feed: bad SHA256 of " + updater::quoted(entry.file_name));
    if (entry.size > PACKAGE_MAX_BYTES)
        return base::fail(base::ErrorKind::OutOfRange, fmt::format("package: {} bytes, over the 4 GiB limit", entry.size));
    std::error_code ec;
    const auto space = std::filesystem::space(local.parent_path(), ec);
    // A failed query of the free space does not stop the download; a disk that is really full then
    // shows up as a write error.
    if (!ec && space.available < entry.size)
        return base::fail(base::ErrorKind::OutOfRange,
                          fmt::format("package: {} bytes, {} free on the disk", entry.size, space.available));
    const base::Status copied = copy_package(entry, local, progress);
    if (!copied) std::filesystem::remove(local, ec);
    return copied;
}

base::Status ReleaseSource::copy_package(const FeedEntry& entry, const std::filesystem::path& local,
                                         const base::Sender<std::int16_t>& progress) const {
    // The download's own name: a link or a second name left there would have the package
    // written into the file it names elsewhere, so whatever lies there goes first.
    if (::unlink(local.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
        return std::unexpected(platform::last_os_error("package: remove " + local.string()));
    auto fd = platform::open_for_append(local, true);
    if (!fd) return std::unexpected(fd.error());
    PackageWriter writer(entry, std::move(*fd), progress);
    if (const auto* folder = std::get_if<std::filesystem::path>(&location_)) {
        // Through the shared opener: a named pipe by the package's name would hold the download for ever.
        const std::filesystem::path source = *folder / entry.file_name;
        auto in = platform::open_for_reading(source);
        if (!in) {
            const auto kind = in.error().kind;
            if (kind == base::ErrorKind::NotFound) return base::fail(kind, fmt::format("package: cannot open {}", source.string()));
            return base::fail(kind, fmt::format("package: {}", in.error().message));
        }
        std::string buffer(COPY_BUFFER, '\0');
        // One byte past the size is enough to tell a long file.
        std::uint64_t allowed = entry.size == std::numeric_limits<std::uint64_t>::max() ? entry.size : entry.size + 1;
        while (allowed > 0) {
            const auto n = platform::read_some(
                in->get(), std::span(reinterpret_cast<std::uint8_t*>(buffer.data()),
                                     static_cast<std::size_t>(std::min<std::uint64_t>(COPY_BUFFER, allowed))));
            if (!n) return base::fail(base::ErrorKind::Io, "package: read failed");
            // An early end of the source is not judged here; the writer's finish compares the
            // count with the entry.
            if (*n == 0) break;
            allowed -= *n;
            if (auto s = writer.take(std::string_view(buffer.data(), *n)); !s) return s;
        }
    } else {
        const BodySink sink = [&](std::string_view piece) { return writer.take(piece); };
        auto got = http_get("package", std::get<BaseUrl>(location_).url + "/" + entry.file_name,
                            package_time_limit(entry.size), sink);
        if (!got) return got;
    }
    return writer.finish(*parse_sha256_hex(entry.sha256));
}

}  // namespace updater
