// The signed feed's check, as the updater runs it on what a release server sent. The first
// byte picks the case: odd, the rest is a feed that this run signs with its own key, which must
// pass the signature and fail it once any byte changes; even, the rest is a signature file's
// text up to its first newline and then a feed, checked against that key, which no input can
// forge. Without a key the check is the plain feed reader's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "updater/digest.hpp"
#include "updater/feed.hpp"
#include "updater/release_source.hpp"

namespace {

struct Key {
    std::string private_pem;
    updater::Ed25519PublicKey public_key{};
};

const Key& run_key() {
    static const Key key = [] {
        auto pair = updater::generate_ed25519_key();
        if (!pair) std::abort();
        auto pub = updater::parse_public_key_pem(pair->public_pem);
        if (!pub) std::abort();
        return Key{pair->private_pem, *pub};
    }();
    return key;
}

base::Result<std::string> signature_of(std::string_view feed) {
    auto sig = updater::ed25519_sign(run_key().private_pem, feed);
    if (!sig) std::abort();
    return updater::format_signature_file(*sig);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::optional<updater::Ed25519PublicKey> key = run_key().public_key;
    const auto unsigned_check = updater::check_feed(all, std::nullopt, []() -> base::Result<std::string> { std::abort(); });

    if (data[0] & 1) {
        const auto checked = updater::check_feed(all, key, [&] { return signature_of(all); });
        // A genuine signature never changes the verdict on the feed itself.
        if (checked.has_value() != unsigned_check.has_value()) std::abort();
        if (checked && *checked != *unsigned_check) std::abort();
        if (!all.empty() && base::utf8_valid(all) && all.size() <= updater::FEED_MAX_BYTES) {
            std::string changed(all);
            changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
            const auto forged = updater::check_feed(changed, key, [&] { return signature_of(all); });
            if (base::utf8_valid(changed) && (forged || forged.error().message != "feed: bad signature")) std::abort();
        }
        return 0;
    }
    const auto newline = all.find('\n');
    const std::string_view sig_text = all.substr(0, newline == std::string_view::npos ? all.size() : newline + 1);
    const std::string_view feed = all.substr(sig_text.size());
    const auto checked = updater::check_feed(feed, key, [&] { return base::Result<std::string>(std::string(sig_text)); });
    if (checked) std::abort();
    if (base::utf8_valid(feed) && feed.size() <= updater::FEED_MAX_BYTES && checked.error().message != "feed: bad signature")
        std::abort();
    (void)unsigned_check;
    return 0;
}
