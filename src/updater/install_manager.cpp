#include "updater/install_manager.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/json/reader.hpp"
#include "platform/atomic_write.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process_list.hpp"
#include "updater/digest.hpp"
#include "updater/notes.hpp"
#include "updater/release_package.hpp"
#include "updater/updater_thread.hpp"

namespace updater {
namespace {

constexpr std::string_view RECORD_SUFFIX = ".entry.json";
constexpr std::string_view DOWNLOAD_LOCK = "download.lock";

bool newer(std::string_view candidate, std::string_view installed) {
    const auto a = parse_version_triple(candidate);
    const auto b = parse_version_triple(installed);
    return a && b && *a > *b;
}

PackageInfo package_of(const FeedEntry& e) { return PackageInfo{e.version, e.file_name, e.size, e.notes_markdown, e.sha256}; }

// Whether the file at path is exactly the package: its size and SHA-256, read from one descriptor.
bool matches(const std::filesystem::path& path, const PackageInfo& p) {
    // Through the shared opener: a named pipe by a package's name would hold the updater for ever.
    const auto fd = platform::open_for_reading(path);
    if (!fd) return false;
    auto digest = sha256_of_fd(fd->get(), PACKAGE_MAX_BYTES);
    return digest && digest->size == p.size && to_hex(digest->digest) == p.sha256;
}

class InstallManager final : public UpdateFramework {
public:
    InstallManager(InstallLayout layout, Manifest manifest, ReleaseSource source)
        : layout_(std::move(layout)), manifest_(std::move(manifest)), source_(std::move(source)) {}

    std::string installed_version() const override { return manifest_.version; }
    std::optional<std::filesystem::path> packages_folder() const override { return layout_.packages; }

    std::optional<PackageInfo> pending_package() override {
        std::optional<PackageInfo> best;
        std::error_code ec;
        // Partial files are what a game that ended mid-download left; none is being written
        // while no download holds the lock.
        auto no_download = platform::lock_file(layout_.packages / std::string(DOWNLOAD_LOCK));
        for (const auto& item : std::filesystem::directory_iterator(layout_.packages, ec)) {
            const std::string name = item.path().filename().string();
            if (no_download && item.path().extension() == ".partial") {
                std::filesystem::remove(item.path(), ec);
                continue;
            }
            if (name.size() <= RECORD_SUFFIX.size() || !name.ends_with(RECORD_SUFFIX)) continue;
            auto record = read_record(item.path());
            if (!record) continue;
            const auto package = layout_.packages / record->file_name;
            if (!newer(record->version, manifest_.version)) {
                // Installed already (or older): nothing needs it, and one is left by every update.
                std::filesystem::remove(package, ec);
                std::filesystem::remove(package.string() + std::string(INSTALL_FAILED_SUFFIX), ec);
                std::filesystem::remove(item.path(), ec);
                continue;
            }
            if (!matches(package, *record)) {
                // A package that no longer matches its record is never offered: both go.
                std::filesystem::remove(package, ec);
                std::filesystem::remove(item.path(), ec);
                continue;
            }
            if (!best || newer(record->version, best->version)) best = std::move(*record);
        }
        return best;
    }

    base::Result<std::optional<UpdateOffer>> check_for_updates() override {
        auto feed = source_.fetch_feed(manifest_.feed_channel());
        if (!feed) return std::unexpected(feed.error());
        const FeedEntry* best = nullptr;
        for (const FeedEntry& e : *feed) {
            if (!e.is_full() || !newer(e.version, manifest_.version)) continue;
            if (e.package_id != PACKAGE_ID) continue;
            if (!best || newer(e.version, best->version)) best = &e;
        }
        if (!best) return std::optional<UpdateOffer>{};
        entries_ = *feed;
        return std::optional<UpdateOffer>{UpdateOffer{package_of(*best), std::nullopt, {}}};
    }

    base::Status download(const UpdateOffer& offer, ProgressSender progress) override {
        const FeedEntry* entry = nullptr;
        for (const FeedEntry& e : entries_)
            if (e.version == offer.target.version && e.file_name == offer.target.file_name) entry = &e;
        if (!entry) return base::fail(base::ErrorKind::NotFound, "package: not in the feed");
        std::error_code ec;
        std::filesystem::create_directories(layout_.packages, ec);
        if (ec) return base::fail(base::ErrorKind::Io, fmt::format("{}: {}", layout_.packages.string(), ec.message()));
        // Two game windows downloading at once would write one partial file together: the second
        // waits for the first to finish instead, and is told so.
        auto lock = platform::lock_file(layout_.packages / std::string(DOWNLOAD_LOCK));
        if (!lock) {
            if (lock.error().kind == base::ErrorKind::Busy)
                return base::fail(base::ErrorKind::Busy, "package: another game window is downloading it");
            return std::unexpected(lock.error());
        }
        const auto partial = (layout_.packages / entry->file_name).replace_extension("partial");
        const base::Status got = source_.download_package(*entry, partial, progress);
        progress.reset();
        if (!got) return got;
        if (auto s = write_record(*entry); !s) {
            std::filesystem::remove(partial, ec);
            return s;
        }
        std::filesystem::rename(partial, layout_.packages / entry->file_name, ec);
        if (ec) return base::fail(base::ErrorKind::Io, fmt::format("package: {}", ec.message()));
        // A failure of an earlier copy is no answer for this one.
        std::filesystem::remove((layout_.packages / entry->file_name).string() + std::string(INSTALL_FAILED_SUFFIX), ec);
        return {};
    }

    base::Status apply_after_exit(const PackageInfo& package, bool /*silent: the installer shows nothing*/,
                                  const std::vector<std::string>& relaunch_args) override {
        const auto path = layout_.packages / package.file_name;
        // The update program left why it could not install this package at the last restart:
        // that is this attempt's answer; the next one tries again.
        const std::filesystem::path note = path.string() + std::string(INSTALL_FAILED_SUFFIX);
        if (auto why = platform::read_file(note, 4096)) {
            std::error_code ec;
            std::filesystem::remove(note, ec);
            while (!why->empty() && (why->back() == '\n' || why->back() == '\r')) why->pop_back();
            return base::fail(base::ErrorKind::Io, why->empty() ? "the update program failed" : *why);
        }
        if (!matches(path, package)) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
            return base::fail(base::ErrorKind::Corrupt, "package: sha256 mismatch");
        }
        std::vector<std::string> args{"--root",   layout_.root.string(), "--package", path.string(), "--sha256",
                                      package.sha256, "--wait-pid", std::to_string(platform::current_pid()), "--"};
        args.insert(args.end(), relaunch_args.begin(), relaunch_args.end());
        platform::SpawnOptions options;
        options.stdin_mode = platform::Stdio::Null;
        auto child = platform::ChildProcess::spawn(layout_.update_program, args, options);
        if (!child) return base::fail(child.error().kind, fmt::format("update: {}", child.error().message));
        child->detach();
        return {};
    }

private:
    std::optional<PackageInfo> read_record(const std::filesystem::path& path) const {
        auto text = platform::read_file(path, 64 * 1024);
        if (!text) return std::nullopt;
        auto entries = parse_feed(*text);
        if (!entries || entries->size() != 1 || !check_file_name((*entries)[0].file_name)) return std::nullopt;
        return package_of((*entries)[0]);
    }
    base::Status write_record(const FeedEntry& entry) const {
        return platform::atomic_write(layout_.packages / (entry.file_name + std::string(RECORD_SUFFIX)), feed_json({entry}), platform::Durability::Durable);
    }

    InstallLayout layout_;
    Manifest manifest_;
    ReleaseSource source_;
    std::vector<FeedEntry> entries_;
};

}  // namespace

InstallLayout InstallLayout::of(const std::filesystem::path& root) {
    std::error_code ec;
    return InstallLayout{root,
                         root / UPDATE_PROGRAM,
                         root / PACKAGES_FOLDER,
                         root / CURRENT_FOLDER / MANIFEST_FILE,
                         root / CURRENT_FOLDER,
                         std::filesystem::exists(root / PORTABLE_MARKER, ec)};
}

ReleaseLocation release_location(const SourceLocation& location) {
    if (const auto* folder = std::get_if<FolderSource>(&location)) return folder->folder;
    std::string url = std::holds_alternative<HttpsSource>(location) ? std::get<HttpsSource>(location).url : std::get<HttpSource>(location).url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return BaseUrl{std::move(url)};
}

std::expected<std::unique_ptr<UpdateFramework>, FrameworkError> open_install(const std::filesystem::path& root,
                                                                             const SourceLocation& location,
                                                                             std::shared_ptr<LastFeed> last_feed) {
    InstallLayout layout = InstallLayout::of(root);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(layout.update_program, ec))
        return std::unexpected(FrameworkError{true, "not properly installed"});
    auto manifest = read_manifest_file(layout.manifest);
    if (!manifest) return std::unexpected(FrameworkError{true, manifest.error().message});
    // Without the key nothing can tell a real feed from a forged one, and the package is checked
    // only against what the feed says: no update is looked for at all. Not an install to leave
    // silently without updates either, so the reason is shown.
    const auto key_file = layout.current / UPDATE_KEY_FILE;
    if (!std::filesystem::exists(key_file, ec) && !ec)
        return std::unexpected(
            FrameworkError{false, fmt::format("{} missing: updates cannot be verified ({})", UPDATE_KEY_FILE, key_file.string())});
    auto key = read_public_key_file(key_file);
    if (!key) return std::unexpected(FrameworkError{false, key.error().message});
    return std::make_unique<InstallManager>(std::move(layout), std::move(*manifest),
                                            ReleaseSource(release_location(location), *key, std::move(last_feed)));
}

UpdaterHandle spawn_updater(const std::filesystem::path& root, const SourceLocation& location) {
    auto last_feed = std::make_shared<LastFeed>();
    FrameworkFactory factory = [root, location, last_feed]() { return open_install(root, location, last_feed); };
    return spawn_updater_with(std::move(factory), last_feed);
}

}  // namespace updater
