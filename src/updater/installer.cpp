#include "updater/installer.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "platform/atomic_write.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/path_swap.hpp"
#include "platform/process_list.hpp"
#include "platform/process_wait.hpp"
#include "updater/install_source.hpp"
#include "updater/manifest.hpp"
#include "updater/running_copies.hpp"

namespace updater {

namespace fs = std::filesystem;

namespace {

base::Error refused(std::string message) { return base::Error{base::ErrorKind::Corrupt, std::move(message)}; }

// ---- extraction

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Feeds libarchive positioned reads of one descriptor, so the bytes extracted are those hashed.
struct FdSource {
    int fd = -1;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
};

la_ssize_t read_from_fd(archive* a, void* client, const void** out) {
    auto* src = static_cast<FdSource*>(client);
    auto n = platform::read_some_at(src->fd, src->offset, src->buffer);
    if (!n) {
        archive_set_error(a, EIO, "%s", n.error().message.c_str());
        return -1;
    }
    src->offset += *n;
    *out = src->buffer.data();
    return static_cast<la_ssize_t>(*n);
}

std::string archive_fault(archive* a) {
    const char* s = archive_error_string(a);
    return s != nullptr ? std::string(s) : std::string("unreadable archive");
}

base::Status write_entry_data(archive* a, const fs::path& path, mode_t mode, std::uint64_t& total,
                              const ExtractLimits& limits, std::string_view name) {
    auto file = platform::create_new_file(path, mode);
    if (!file) {
        if (file.error().kind == base::ErrorKind::AlreadyExists)
            return std::unexpected(refused(fmt::format("package: {} appears twice", name)));
        return std::unexpected(file.error());
    }
    std::uint64_t written = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return std::unexpected(refused(fmt::format("package: {}: {}", name, archive_fault(a))));
        if (offset < 0 || static_cast<std::uint64_t>(offset) != written)
            return std::unexpected(refused(fmt::format("package: {} is a sparse file", name)));
        if (size > limits.max_bytes - total)
            return std::unexpected(refused(fmt::format("package: over {} bytes extracted", limits.max_bytes)));
        total += size;
        written += size;
        if (auto s = platform::write_all(file->get(), std::span(static_cast<const std::uint8_t*>(block), size)); !s)
            return s;
    }
    if (auto s = platform::flush_file(file->get()); !s) return s;
    return file->close();
}

// A folder as the extraction makes it, named in the package or only implied by a file's path:
// the owner's, and writable by no one else whatever the umask the game was started with.
bool make_folder(const fs::path& path) {
    std::error_code ec;
    if (fs::create_directory(path, ec)) fs::permissions(path, fs::perms(0755), ec);
    return !ec && fs::is_directory(fs::symlink_status(path, ec));
}

bool make_folders(const fs::path& dest, const fs::path& rel) {
    fs::path at = dest;
    for (const fs::path& part : rel) {
        at /= part;
        if (!make_folder(at)) return false;
    }
    return true;
}

}  // namespace

std::variant<fs::path, std::string> safe_entry_path(std::string_view name) {
    if (name.starts_with('/')) return fmt::format("package: {} is an absolute path", name);
    fs::path out;
    std::size_t pos = 0;
    while (pos <= name.size()) {
        const std::size_t slash = std::min(name.find('/', pos), name.size());
        const std::string_view part = name.substr(pos, slash - pos);
        if (part == "..") return fmt::format("package: {} leaves the package folder", name);
        if (!part.empty() && part != ".") out /= fs::path(std::string(part));
        pos = slash + 1;
    }
    return out;
}

base::Status extract_package(int fd, const fs::path& dest, const ExtractLimits& limits) {
    std::error_code ec;
    if (!fs::create_directory(dest, ec) || ec)
        return base::fail(base::ErrorKind::Io, fmt::format("cannot create {}: {}", dest.string(),
                                                           ec ? ec.message() : std::string("it exists")));
    fs::permissions(dest, fs::perms(0755), ec);
    if (ec) return base::fail(base::ErrorKind::Io, fmt::format("cannot set the mode of {}: {}", dest.string(), ec.message()));
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return base::fail(base::ErrorKind::Internal, "package: no archive reader");
    archive_read_support_format_tar(a.get());
    archive_read_support_filter_gzip(a.get());
    FdSource src{fd};
    if (archive_read_open(a.get(), &src, nullptr, read_from_fd, nullptr) != ARCHIVE_OK)
        return std::unexpected(refused("package: " + archive_fault(a.get())));

    std::uint64_t total = 0;
    std::size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // A warning (a name that does not convert, say) refuses the package as an error would.
        if (r != ARCHIVE_OK) return std::unexpected(refused("package: " + archive_fault(a.get())));
        if (++entries > limits.max_entries)
            return std::unexpected(refused(fmt::format("package: over {} entries", limits.max_entries)));
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) return std::unexpected(refused("package: an entry has no name"));
        const std::string_view name(raw);
        if (name.size() > limits.max_path_bytes)
            return std::unexpected(refused(fmt::format("package: a name of {} bytes", name.size())));
        auto rel = safe_entry_path(name);
        if (auto* why = std::get_if<std::string>(&rel)) return std::unexpected(refused(std::move(*why)));
        const fs::path& path = std::get<fs::path>(rel);
        if (archive_entry_hardlink(entry) != nullptr)
            return std::unexpected(refused(fmt::format("package: {} is a hard link", name)));
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) return std::unexpected(refused(fmt::format("package: {} is a symbolic link", name)));
        if (type != AE_IFREG && type != AE_IFDIR)
            return std::unexpected(refused(fmt::format("package: {} is not a regular file or folder", name)));
        const fs::path target = dest / path;
        if (type == AE_IFDIR) {
            if (!make_folders(dest, path))
                return std::unexpected(refused(fmt::format("package: cannot make folder {}", name)));
            continue;
        }
        if (path.empty()) return std::unexpected(refused(fmt::format("package: {} names no file", name)));
        if (!make_folders(dest, path.parent_path())) return std::unexpected(refused(fmt::format("package: cannot make the folder of {}", name)));
        // No set-id bits and nothing writable by others; the owner may always read and write.
        const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
        if (auto s = write_entry_data(a.get(), target, mode, total, limits, name); !s) return s;
    }
    return platform::flush_folder(dest);
}

SwapSteps SwapSteps::system() { return SwapSteps{platform::exchange_paths, platform::rename_path}; }

base::Status swap_in_new_version(const fs::path& root, const SwapSteps& steps, const LogSink& log,
                                 std::string_view previous_in_use) {
    const fs::path current = root / CURRENT_FOLDER;
    const fs::path fresh = root / NEW_FOLDER;
    const fs::path old = root / OLD_FOLDER;
    const fs::path previous = root / PREVIOUS_FOLDER;

    fs::path displaced;
    const auto exchanged = steps.exchange(fresh, current);
    if (exchanged) {
        displaced = fresh;
    } else if (exchanged.error().kind == base::ErrorKind::Unsupported) {
        if (auto s = steps.rename(current, old); !s)
            return base::fail(s.error().kind, "swap: " + s.error().message + "; the install is unchanged");
        if (auto s = steps.rename(fresh, current); !s) {
            if (auto back = steps.rename(old, current); !back)
                return base::fail(s.error().kind, fmt::format("swap: {}; putting the old version back failed too ({}): it "
                                                              "waits in {}, and the next update run restores it",
                                                              s.error().message, back.error().message, old.string()));
            return base::fail(s.error().kind, "swap: " + s.error().message + "; the install is unchanged");
        }
        displaced = old;
    } else {
        return base::fail(exchanged.error().kind, "swap: " + exchanged.error().message + "; the install is unchanged");
    }

    // The new version is in place; from here on only the copy of the old one is at stake.
    std::error_code ec;
    if (!previous_in_use.empty()) {
        fs::remove_all(displaced, ec);
        log(fmt::format("update: kept {} as it was: {}{}", previous.string(), previous_in_use,
                        ec ? fmt::format(" (and cannot remove {}: {})", displaced.string(), ec.message()) : ""));
    } else if (fs::remove_all(previous, ec); ec) {
        log(fmt::format("update: kept no previous version: cannot remove {}: {}", previous.string(), ec.message()));
    } else if (auto s = steps.rename(displaced, previous); !s) {
        log("update: kept no previous version: " + s.error().message);
    }
    if (auto s = platform::flush_folder(root); !s) log("update: " + s.error().message);
    return {};
}

base::Result<InstallRequest> parse_install_args(std::span<const std::string> args) {
    InstallRequest req;
    bool have_sha = false;
    const auto bad = [](std::string why) {
        return base::fail(base::ErrorKind::InvalidArgument, fmt::format("{} ({})", why, INSTALL_USAGE));
    };
    constexpr std::string_view OPTIONS[] = {"--root", "--package", "--sha256", "--wait-pid", "--wait-timeout"};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            req.relaunch_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (std::find(std::begin(OPTIONS), std::end(OPTIONS), a) == std::end(OPTIONS)) return bad("unknown argument " + a);
        if (i + 1 >= args.size()) return bad(a + " needs a value");
        // A second value would silently replace the first: another folder or package than one of
        // the two the game wrote.
        if (std::find(seen.begin(), seen.end(), a) != seen.end()) return bad(a + " given twice");
        seen.push_back(a);
        const std::string& v = args[++i];
        if (a == "--root") {
            req.root = v;
        } else if (a == "--package") {
            req.package = v;
        } else if (a == "--sha256") {
            const auto d = parse_sha256_hex(v);
            if (!d) return bad("--sha256 needs 64 hex digits");
            req.sha256 = *d;
            have_sha = true;
        } else if (a == "--wait-pid" || a == "--wait-timeout") {
            std::int64_t n = 0;
            const auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (err != std::errc() || end != v.data() + v.size() || n <= 0 || n > (1 << 30))
                return bad(a + " needs a positive whole number");
            if (a == "--wait-pid") req.wait_pid = static_cast<pid_t>(n);
            else req.wait_timeout = std::chrono::seconds(n);
        } else {
            return bad("unknown argument " + a);
        }
    }
    if (req.root.empty() || req.package.empty() || !have_sha) return bad("--root, --package and --sha256 are required");
    return req;
}

namespace {

// Programs of the install still running from its version folder, other than this one. The game
// checked before it asked for the update, but a copy may have started since (the player opening
// it again while this waited and unpacked, a world server); the swap would move its files away.
std::vector<GameProcess> copies_running(const fs::path& root, const LogSink& log) {
    auto copies = try_find_game_processes(root / CURRENT_FOLDER, static_cast<std::uint32_t>(platform::current_pid()));
    if (!copies) {
        log("update: the running programs cannot be listed; going on as if no copy of the game ran");
        return {};
    }
    return std::move(*copies);
}

// Starts the installed client in a session of its own.
base::Status start_client(const fs::path& program, const std::vector<std::string>& args, std::string_view again, const LogSink& log) {
    platform::SpawnOptions spawn;
    spawn.stdin_mode = platform::Stdio::Null;
    spawn.new_session = true;
    auto child = platform::ChildProcess::spawn(program, args, spawn);
    if (!child) return base::fail(child.error().kind, fmt::format("cannot start {}: {}", program.string(), child.error().message));
    child->detach();
    log(fmt::format("update: started {}{}{} (pid {})", program.string(), again.empty() ? "" : " ", again, child->pid()));
    return {};
}

// The install proper, once the lock is held and the game has ended.
base::Status install_locked(const InstallRequest& req, const LogSink& log, const InstallOptions& options) {
    const fs::path current = req.root / CURRENT_FOLDER;
    const fs::path fresh = req.root / NEW_FOLDER;
    const fs::path old = req.root / OLD_FOLDER;
    std::error_code ec;
    // A swap without exchange that stopped between its two renames left the old version aside.
    if (!fs::exists(current, ec) && fs::is_directory(old, ec)) {
        if (auto s = platform::rename_path(old, current); !s) return s;
        log("update: put back the version an interrupted update had moved aside");
    }
    if (!fs::is_directory(current, ec))
        return base::fail(base::ErrorKind::NotFound, fmt::format("{} holds no installed version", req.root.string()));
    auto installed = read_manifest_file(current / MANIFEST_FILE);

    auto package = platform::open_for_reading(req.package);
    if (!package) return std::unexpected(package.error());
    auto digest = sha256_of_fd(package->get(), PACKAGE_MAX_BYTES);
    if (!digest) return base::fail(digest.error().kind, fmt::format("package: {}", digest.error().message));
    if (digest->digest != req.sha256)
        return base::fail(base::ErrorKind::Corrupt, fmt::format("package: sha256 mismatch ({} bytes, sha256 {}, expected {}); "
                                                                "the install is unchanged",
                                                                digest->size, to_hex(digest->digest), to_hex(req.sha256)));
    log(fmt::format("update: package {} verified ({} bytes)", req.package.string(), digest->size));

    fs::remove_all(fresh, ec);
    if (ec) return base::fail(base::ErrorKind::Io, fmt::format("cannot remove {}: {}", fresh.string(), ec.message()));
    const auto fail_clean = [&](base::Error e) -> base::Status {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        e.message += "; the install is unchanged";
        return std::unexpected(std::move(e));
    };
    if (auto s = extract_package(package->get(), fresh, options.limits); !s) return fail_clean(s.error());
    auto manifest = read_manifest_file(fresh / MANIFEST_FILE);
    if (!manifest) return fail_clean(manifest.error());
    if (installed && manifest->feed_channel() != installed->feed_channel())
        return fail_clean(refused(fmt::format("package: channel {} is not the install's {}", manifest->feed_channel(),
                                              installed->feed_channel())));
    const fs::path client = fresh / CLIENT_PROGRAM;
    const fs::file_status client_status = fs::symlink_status(client, ec);
    if (!fs::is_regular_file(client_status) || (client_status.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return fail_clean(refused("package: no client program"));

    if (const auto copies = copies_running(req.root, log); !copies.empty())
        return fail_clean(base::Error{base::ErrorKind::Busy,
                                      fmt::format("process {} ({}) runs from the install{}", copies[0].pid, copies[0].image_path,
                                                  copies.size() > 1 ? fmt::format(", and {} more", copies.size() - 1) : "")});

    // A program running from the copy of an older version keeps its files: that copy stays.
    std::string previous_in_use;
    if (const auto in_previous = try_find_game_processes(req.root / PREVIOUS_FOLDER, static_cast<std::uint32_t>(platform::current_pid()));
        in_previous && !in_previous->empty())
        previous_in_use = fmt::format("process {} ({}) runs from it", (*in_previous)[0].pid, (*in_previous)[0].image_path);
    if (auto s = swap_in_new_version(req.root, options.swap, log, previous_in_use); !s) {
        // The swap failed with current unchanged; the extracted copy is of no further use.
        if (fs::exists(current, ec)) fs::remove_all(fresh, ec);
        return s;
    }
    log(fmt::format("update: installed {} (was {})", manifest->version, installed ? installed->version : "unknown"));
    return {};
}

}  // namespace

base::Status run_install(const InstallRequest& req, const LogSink& log, const InstallOptions& options) {
    const fs::path client = req.root / CURRENT_FOLDER / CLIENT_PROGRAM;
    // The update that holds the lock starts the game when it ends.
    auto lock = platform::lock_file(req.root / UPDATE_LOCK);
    if (!lock && lock.error().kind == base::ErrorKind::Busy) return base::fail(base::ErrorKind::Busy, "another update is running");
    // The failure is left beside the package for the game to show when it next asks for this
    // update: the update program runs unseen, its output may be gone with the game.
    const auto note = [&](const base::Status& failed) {
        if (auto noted = platform::atomic_write(fs::path(req.package.string() + std::string(INSTALL_FAILED_SUFFIX)), failed.error().message + "\n",
                                                platform::Durability::Durable);
            !noted)
            log(fmt::format("update: cannot keep the failure beside the package: {}", noted.error().message));
        return failed;
    };
    if (req.wait_pid) {
        log(fmt::format("update: waiting for process {} to end", *req.wait_pid));
        auto ended = platform::wait_for_process_exit(*req.wait_pid, req.wait_timeout);
        // A game that has not ended is not started a second time, and the player is told why the
        // update did not come when the game is opened again.
        if (!ended) return note(std::unexpected(ended.error()));
        if (!*ended)
            return note(base::fail(base::ErrorKind::Busy,
                                   fmt::format("process {} did not end within {:g} s; the install is unchanged", *req.wait_pid,
                                               std::chrono::duration<double>(req.wait_timeout).count())));
    }
    // From here on the game has ended: whatever fails, it is started again as it was, and the
    // failure is left beside the package for it to show.
    const base::Status installed = lock ? install_locked(req, log, options) : base::Status(std::unexpected(lock.error()));
    if (!installed) {
        (void)note(installed);
        if (options.relaunch) {
            // A game window that runs already is the player's game: a second one beside it is
            // not. A world server that runs is no window: the player who asked for the restart
            // gets the game back beside it.
            const auto copies = copies_running(req.root, log);
            const auto window = std::find_if(copies.begin(), copies.end(), [](const GameProcess& p) {
                return fs::path(p.image_path).filename() == CLIENT_PROGRAM;
            });
            if (window != copies.end())
                log(fmt::format("update: the game is not started again: process {} of it runs", window->pid));
            else if (auto started = start_client(client, req.relaunch_args, "again", log); !started)
                log("update: " + started.error().message);
        }
        return installed;
    }
    if (!options.relaunch) return {};
    if (auto started = start_client(client, req.relaunch_args, "", log); !started)
        return base::fail(started.error().kind, "installed, but " + started.error().message);
    return {};
}

}  // namespace updater
