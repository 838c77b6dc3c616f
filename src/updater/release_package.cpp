/*
 * Makes a release from a folder, writes a new key pair, and reads the command line that chooses
 * between the two. make_release checks its options, collects the folder's files, puts three
 * generated files in front, writes the archive, then hashes the finished archive to fill its feed
 * entry. The feed text is built from the old feed's kept entries plus the new one, signed in
 * memory, and then written together with its signature. The order matters: inputs and the old feed
 * are read before the package is written, and the package must have its final bytes before its
 * size and hash enter the feed.
 */
#include "updater/release_package.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/path_swap.hpp"
#include "platform/paths.hpp"
#include "updater/digest.hpp"
#include "updater/install_source.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"

namespace updater {

namespace fs = std::filesystem;

namespace {

// Links to folders are followed, so a link pointing back at a parent would make the walk endless;
// this depth ends it. Top-level entries have depth 0, so a name of 32 components still passes and
// one of 33 is refused.
constexpr int MAX_FOLDER_DEPTH = 32;

// Lets unique_ptr release the writer on every return path of write_package, including the early
// failures.
struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Gives a bare error for input the caller must change; callers wrap it in std::unexpected
// themselves, unlike with base::fail.
base::Error bad(std::string message) { return base::Error{base::ErrorKind::InvalidArgument, std::move(message)}; }

// The text belongs to the archive, so it is copied out here while the archive still lives. A short
// write may leave no text set, hence the fallback.
std::string archive_fault(archive* a) {
    const char* s = archive_error_string(a);
    return s != nullptr ? std::string(s) : std::string("archive write failed");
}

// One entry of the archive to be. An empty source marks generated content, which write_file takes
// from memory; otherwise content stays unused and the bytes are read from source at packing time.
struct PackedFile {
    std::string name;        // inside the package, '/'-separated
    fs::path source;         // empty for generated content
    std::string content;     // generated content
    bool folder = false;
    bool executable = false;
};

// The release folder's regular files and folders, links followed, in name order.
base::Result<std::vector<PackedFile>> collect(const fs::path& from, const ReleaseLog& log) {
    // These names are written by make_release itself. Packing the folder's own copies too would
    // put two entries of one name in the archive.
    static constexpr std::string_view GENERATED[] = {MANIFEST_FILE, UPDATE_CONFIG, UPDATE_KEY_FILE};
    std::vector<PackedFile> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::follow_directory_symlink, ec);
    if (ec) return base::fail(base::ErrorKind::NotFound, fmt::format("{}: {}", from.string(), ec.message()));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return base::fail(base::ErrorKind::Io, fmt::format("{}: {}", from.string(), ec.message()));
        if (it.depth() >= MAX_FOLDER_DEPTH)
            return base::fail(base::ErrorKind::OutOfRange, fmt::format("{}: folders nested over {} deep (a link loop?)",
                                                                       it->path().string(), MAX_FOLDER_DEPTH));
        const std::string name = it->path().lexically_relative(from).generic_string();
        // Just the top level is compared, because the generated files go there: manifest.json is
        // skipped, while server/manifest.json is packed like any other file.
        if (it.depth() == 0 && std::find(std::begin(GENERATED), std::end(GENERATED), name) != std::end(GENERATED)) {
            log(fmt::format("package: {} of the release folder is replaced by the generated one", name));
            continue;
        }
        // Since links are followed, a link to a file is packed as that file's bytes. A link whose
        // target is gone is neither folder nor regular file and stops the release below.
        const fs::file_status st = it->status(ec);  // follows links
        if (fs::is_directory(st)) {
            out.push_back({name, it->path(), {}, true, false});
        } else if (fs::is_regular_file(st)) {
            // The owner's execute bit alone decides. It is the one permission carried into the
            // package, where write_header turns it into 0755 or 0644.
            const bool exec = (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
            out.push_back({name, it->path(), {}, false, exec});
        } else {
            return std::unexpected(bad(fmt::format("{} is not a regular file or folder", it->path().string())));
        }
    }
    // The walk's order is unspecified, so sorting gives a stable one. A prefix sorts before longer
    // names, so the folder assets comes before assets/a.png and an unpacker meets the folder
    // first.
    std::sort(out.begin(), out.end(), [](const PackedFile& a, const PackedFile& b) { return a.name < b.name; });
    return out;
}

// Starts an entry; its data must follow before the next header. The tar format stores the size
// ahead of the data, so the caller has to know the exact byte count here, and folders get 0.
base::Status write_header(archive* a, const PackedFile& f, std::uint64_t size) {
    std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), f.name.c_str());
    archive_entry_set_filetype(e.get(), f.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), f.folder || f.executable ? 0755 : 0644);
    archive_entry_set_size(e.get(), f.folder ? 0 : static_cast<la_int64_t>(size));
    // Entries carry the time of packing, not the source file's time. Packing an unchanged folder
    // again later therefore gives different bytes and another SHA256.
    archive_entry_set_mtime(e.get(), std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), 0);
    if (archive_write_header(a, e.get()) != ARCHIVE_OK)
        return base::fail(base::ErrorKind::Io, fmt::format("package: {}: {}", f.name, archive_fault(a)));
    return {};
}

base::Status write_data(archive* a, std::string_view name, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const la_ssize_t n = archive_write_data(a, bytes.data(), bytes.size());
    // A count below the requested one is a failure too: libarchive takes no more data than the
    // header announced, and a silently short entry would be a damaged file on the player's disk.
    if (n < 0 || static_cast<std::size_t>(n) != bytes.size())
        return base::fail(base::ErrorKind::Io, fmt::format("package: {}: {}", name, archive_fault(a)));
    return {};
}

// Writes one entry, header first, then data. Generated content comes from memory in one piece; a
// source file is streamed through a fixed buffer, so its size does not affect memory use.
base::Status write_file(archive* a, const PackedFile& f) {
    if (f.folder) return write_header(a, f, 0);
    if (f.source.empty()) {
        if (auto s = write_header(a, f, f.content.size()); !s) return s;
        return write_data(a, f.name, std::span(reinterpret_cast<const std::uint8_t*>(f.content.data()), f.content.size()));
    }
    auto fd = platform::open_for_reading(f.source);
    if (!fd) return std::unexpected(fd.error());
    std::error_code ec;
    // The size is fixed here and goes into the header, and the loop below delivers exactly that
    // many bytes. A file that grows meanwhile is cut at this size, and one that shrinks fails the
    // release.
    const std::uint64_t size = fs::file_size(f.source, ec);
    if (ec) return base::fail(base::ErrorKind::Io, fmt::format("{}: {}", f.source.string(), ec.message()));
    if (auto s = write_header(a, f, size); !s) return s;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t done = 0;
    while (done < size) {
        // Each read asks for no more than is still owed. With a size of 100000 the first read asks
        // for at most 65536 bytes, and after a full one the next asks for at most 34464.
        auto n = platform::read_some(fd->get(), std::span(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done))));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return base::fail(base::ErrorKind::Truncated, fmt::format("{} shrank while it was packed", f.source.string()));
        if (auto s = write_data(a, f.name, std::span(buffer.data(), *n)); !s) return s;
        done += *n;
    }
    return {};
}

// Writes the whole archive under a temporary name and renames it onto the target at the end, so a
// failure while packing leaves a package already at the target as it was.
base::Status write_package(const fs::path& target, const std::vector<PackedFile>& files) {
    const fs::path temp = platform::atomic_write_temp_path(target);
    // The name is this write's own: whatever lies there goes first, or the package would be
    // written through a link or a second name into a file elsewhere (and the link renamed into
    // the package's place), or the open would wait on a named pipe for a reader. A folder stays,
    // and the open names it.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
        return std::unexpected(platform::last_os_error("package: remove " + temp.string()));
    std::unique_ptr<archive, ArchiveWriteFree> a(archive_write_new());
    if (!a) return base::fail(base::ErrorKind::Internal, "package: no archive writer");
    if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK || archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        archive_write_open_filename(a.get(), temp.c_str()) != ARCHIVE_OK)
        return base::fail(base::ErrorKind::Io, fmt::format("package: {}: {}", temp.string(), archive_fault(a.get())));
    for (const PackedFile& f : files) {
        if (auto s = write_file(a.get(), f); !s) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return s;
        }
    }
    // Closing writes the end of the tar and of the gzip stream, so it can fail on a full disk like
    // any write and must succeed before the file is flushed and renamed.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return base::fail(base::ErrorKind::Io, fmt::format("package: {}: {}", temp.string(), archive_fault(a.get())));
    }
    // The flush comes before the rename, so that the final name does not come to stand for data
    // that has not reached the disk.
    if (auto s = platform::flush_file(temp); !s) return s;
    return platform::rename_path(temp, target);
}

// Text of the update configuration packed with the release, as a format number, the base URL and
// the channel. The JSON writer does the escaping, so the URL needs none here.
std::string update_config_text(std::string_view base_url, std::string_view channel) {
    base::json::Writer w;
    w.begin_object().key("format").i64(1).key("source").string(base_url).key("channel").string(channel).end_object();
    return w.finish();
}

// The existing feed's entries without the one of this version, or none when there is no feed.
base::Result<base::json::Array> kept_entries(const fs::path& feed, std::string_view version) {
    std::error_code ec;
    if (!fs::exists(feed, ec)) return base::json::Array{};
    // Read through the shared opener: a named pipe by the feed's name would hold the release for ever.
    auto text = platform::read_file(feed, FEED_MAX_BYTES);
    if (!text) return std::unexpected(text.error());
    base::json::Limits limits;
    limits.max_bytes = FEED_MAX_BYTES;
    // A feed that does not parse is an error and not an empty feed: starting afresh would drop the
    // entries of the earlier releases.
    auto doc = base::json::parse(*text, limits);
    if (!doc) return base::fail(doc.error().kind, feed.string() + ": " + doc.error().message);
    const base::json::Value* assets = doc->find("Assets");
    if (assets == nullptr || !assets->is_array())
        return base::fail(base::ErrorKind::Corrupt, fmt::format("{}: no \"Assets\" array; not touched", feed.string()));
    base::json::Array out;
    for (const base::json::Value& e : *assets->as_array()) {
        const base::json::Value* v = e.find("Version");
        // Versions are compared as exact text, so 1.0.1 replaces 1.0.1 but leaves 1.0.1+2 in
        // place. An entry without a text version cannot match and is kept.
        if (v != nullptr && v->is_string() && *v->as_string() == version) continue;
        out.push_back(e);
    }
    return out;
}

}  // namespace

std::string feed_file_name(std::string_view channel) { return fmt::format("releases.{}.json", channel); }
std::string signature_file_name(std::string_view channel) { return feed_file_name(channel) + ".sig"; }

// Replacing '+' keeps the name plain in a URL: version 1.0.1+5 on channel linux-x64 gives
// terravell-zint-1.0.1_5-linux-x64.tar.gz. The feed's Version field keeps the '+'.
std::string package_file_name(std::string_view version, std::string_view channel) {
    std::string v(version);
    std::replace(v.begin(), v.end(), '+', '_');
    return fmt::format("{}-{}-{}.tar.gz", PACKAGE_ID, v, channel);
}

// Runs the whole release and returns the paths, size and hash of what it wrote. Wrong options, an
// unreadable key or notes file, and an unfit release folder are reported before anything is
// created in the output folder.
base::Result<ReleaseMade> make_release(const ReleaseOptions& o, const ReleaseLog& log) {
    if (!is_semantic_version(o.version)) return std::unexpected(bad(fmt::format("version {} is not a semantic version", o.version)));
    if (!is_valid_channel(o.channel)) return std::unexpected(bad(fmt::format("channel {} is not a valid channel", o.channel)));
    // The base URL is resolved just to see whether it would be refused. The text as given, not the
    // resolved form, goes into the packaged configuration.
    const auto source = resolve_update_source(o.base_url, SourceEnvironment::from_process());
    if (const auto* refusal = std::get_if<ConfigRefusal>(&source)) return std::unexpected(bad(format_config_refusal(*refusal)));
    auto key = platform::read_file(o.key_file, 16 * 1024);
    if (!key) return std::unexpected(key.error());
    // The public half is derived from the signing key instead of being asked for, so the key
    // inside the package cannot belong to another pair than the feed's signature.
    auto public_pem = public_key_pem_of(*key);
    if (!public_pem) return base::fail(public_pem.error().kind, fmt::format("{}: {}", o.key_file.string(), public_pem.error().message));
    std::string notes;
    if (o.notes_file) {
        auto text = platform::read_file(*o.notes_file, FEED_MAX_BYTES);
        if (!text) return std::unexpected(text.error());
        notes = std::move(*text);
    }

    // The packages made before would be packed into the next one, each release carrying all
    // the ones before it.
    {
        std::error_code from_ec, out_ec;
        // The output folder need not exist yet, which weakly_canonical allows, and resolving links
        // first keeps a linked path from hiding the overlap. With /r as release folder, /r/dist
        // gives dist and /r itself gives a single dot, both refused, while /out gives ../out and
        // passes.
        const fs::path from_real = fs::weakly_canonical(o.from, from_ec);
        const fs::path out_real = fs::weakly_canonical(o.out, out_ec);
        const fs::path inside = out_real.lexically_relative(from_real);
        if (!from_ec && !out_ec && !inside.empty() && *inside.begin() != "..")
            return std::unexpected(bad(fmt::format("the output folder {} lies in the release folder {}", o.out.string(), o.from.string())));
    }
    auto files = collect(o.from, log);
    if (!files) return std::unexpected(files.error());
    // Every player gets the package: the private key must not be one of its files, by any name.
    for (const PackedFile& f : *files) {
        std::error_code ec;
        // The comparison is by file identity, not by path, so a link or a second hard link to the
        // key is found as well. It runs before the generated entries are inserted, as those have
        // no source to compare.
        if (!f.folder && fs::equivalent(f.source, o.key_file, ec))
            return std::unexpected(bad(fmt::format("{} lies in the release folder (as {}); it would be published",
                                                   o.key_file.string(), f.name)));
    }
    // Must be a regular file with the execute bit at the folder's top; a release without it would
    // install with nothing to start.
    const auto client = std::find_if(files->begin(), files->end(), [](const PackedFile& f) { return f.name == CLIENT_PROGRAM; });
    if (client == files->end() || client->folder || !client->executable)
        return std::unexpected(bad(fmt::format("{} has no executable {}", o.from.string(), CLIENT_PROGRAM)));
    const Manifest manifest{o.version, o.channel};
    // Inserted after sorting, so these three lead the archive and a reader finds the manifest
    // without unpacking the rest.
    files->insert(files->begin(), {
        PackedFile{std::string(MANIFEST_FILE), {}, format_manifest(manifest)},
        PackedFile{std::string(UPDATE_CONFIG), {}, update_config_text(o.base_url, o.channel)},
        PackedFile{std::string(UPDATE_KEY_FILE), {}, *public_pem},
    });

    if (auto out = platform::create_folders(o.out); !out) return std::unexpected(out.error());
    ReleaseMade made;
    made.feed = o.out / feed_file_name(o.channel);
    made.signature = o.out / signature_file_name(o.channel);
    // A feed that cannot be read is left alone, and so is everything else.
    auto entries = kept_entries(made.feed, o.version);
    if (!entries) return std::unexpected(entries.error());
    made.package = o.out / package_file_name(o.version, o.channel);
    if (auto s = write_package(made.package, *files); !s) return std::unexpected(s.error());
    auto fd = platform::open_for_reading(made.package);
    if (!fd) return std::unexpected(fd.error());
    // Hashed from the file under its final name, so size and digest describe the bytes that will
    // be published.
    auto digest = sha256_of_fd(fd->get(), PACKAGE_MAX_BYTES);
    if (!digest) return std::unexpected(digest.error());
    made.size = digest->size;
    made.sha256_hex = to_hex(digest->digest);
    log(fmt::format("package: {} ({} bytes, sha256 {})", made.package.string(), made.size, made.sha256_hex));

    base::json::Value entry = base::json::Value::object();
    entry.set("PackageId", std::string(PACKAGE_ID));
    entry.set("Version", o.version);
    entry.set("Type", std::string(PACKAGE_TYPE_FULL));
    entry.set("FileName", made.package.filename().string());
    entry.set("SHA1", "");
    entry.set("SHA256", made.sha256_hex);
    entry.set("Size", made.size);
    entry.set("NotesMarkdown", notes);
    entry.set("NotesHtml", "");
    // The new entry goes last. Publishing a version again therefore moves it to the end, behind
    // the kept entries.
    entries->push_back(std::move(entry));
    base::json::Value doc = base::json::Value::object();
    doc.set("Assets", base::json::Value(std::move(*entries)));
    // This one string is measured, signed and written. Serialising again for any of these steps
    // could break the signature, which covers the exact bytes.
    const std::string feed_text = base::json::to_json_text(doc);
    if (feed_text.size() > FEED_MAX_BYTES)
        return base::fail(base::ErrorKind::OutOfRange, fmt::format("feed: {} bytes, over the {} a client reads", feed_text.size(), FEED_MAX_BYTES));
    // Signing comes before both writes, so a failure here leaves the feed and signature on disk as
    // they were.
    auto sig = ed25519_sign(*key, feed_text);
    if (!sig) return std::unexpected(sig.error());
    if (auto s = platform::atomic_write(made.feed, feed_text, platform::Durability::Durable); !s) return std::unexpected(s.error());
    if (auto s = platform::atomic_write(made.signature, format_signature_file(*sig), platform::Durability::Durable); !s)
        return std::unexpected(s.error());
    // The count is read back from doc because the entries were moved into it above.
    log(fmt::format("feed: {} lists {} ({} entries), signed", made.feed.string(), o.version, doc.find("Assets")->size()));
    return made;
}

// The suffix is appended to the prefix, never swapped for an extension: keys/v1.2 gives
// keys/v1.2.pem and keys/v1.2.pub. Both names are checked before a key is generated.
base::Status write_key_pair(const fs::path& prefix) {
    const fs::path priv = fs::path(prefix.string() + ".pem");
    const fs::path pub = fs::path(prefix.string() + ".pub");
    std::error_code ec;
    for (const fs::path& p : {priv, pub})
        if (fs::exists(fs::symlink_status(p, ec))) return base::fail(base::ErrorKind::AlreadyExists, p.string() + " exists; not replaced");
    auto pair = generate_ed25519_key();
    if (!pair) return std::unexpected(pair.error());
    // The file is created with mode 0600 from the start, so the private key is at no moment
    // readable by other users. It is flushed and closed before the public half appears.
    auto file = platform::create_new_file(priv, 0600);
    if (!file) return std::unexpected(file.error());
    if (auto s = platform::write_all(file->get(), pair->private_pem); !s) return s;
    if (auto s = platform::flush_file(file->get()); !s) return s;
    if (auto s = file->close(); !s) return s;
    return platform::atomic_write(pub, pair->public_pem, platform::Durability::Durable);
}

// Reads the arguments as pairs of option and value, in any order. On success exactly one of the
// command's two members is set: the key prefix or the release options.
base::Result<ReleaseCommand> parse_release_args(std::span<const std::string> args) {
    const auto usage_error = [](std::string why) {
        return base::fail(base::ErrorKind::InvalidArgument, fmt::format("{} ({})", why, RELEASE_USAGE));
    };
    ReleaseCommand cmd;
    ReleaseOptions o;
    bool any_release_option = false;
    constexpr std::string_view OPTIONS[] = {"--gen-key", "--from", "--version", "--channel",
                                            "--key",     "--base-url", "--out",   "--notes"};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Named before its value is looked for: a stray --bogus at the end is unknown, not short of one.
        if (std::find(std::begin(OPTIONS), std::end(OPTIONS), a) == std::end(OPTIONS)) return usage_error("unknown argument " + a);
        if (i + 1 >= args.size()) return usage_error(a + " needs a value");
        // Advancing the index here consumes the value, so the loop's own step lands on the next
        // option.
        const std::string& v = args[++i];
        // A second value would silently replace the first: a release made with another version,
        // key or folder than one of the two the host wrote.
        if (std::find(seen.begin(), seen.end(), a) != seen.end()) return usage_error(a + " given twice");
        seen.push_back(a);
        any_release_option = any_release_option || a != "--gen-key";
        if (a == "--gen-key") cmd.gen_key_prefix = fs::path(v);
        else if (a == "--from") o.from = v;
        else if (a == "--version") o.version = v;
        else if (a == "--channel") o.channel = v;
        else if (a == "--key") o.key_file = v;
        else if (a == "--base-url") o.base_url = v;
        else if (a == "--out") o.out = v;
        else if (a == "--notes") o.notes_file = fs::path(v);
        else return usage_error("unknown argument " + a);
    }
    if (cmd.gen_key_prefix) {
        if (any_release_option) return usage_error("--gen-key takes no other option");
        return cmd;
    }
    // An option given with an empty value counts as missing here, since both leave the field
    // empty.
    if (o.from.empty() || o.version.empty() || o.channel.empty() || o.key_file.empty() || o.base_url.empty() || o.out.empty())
        return usage_error("--from, --version, --channel, --key, --base-url and --out are required");
    cmd.release = std::move(o);
    return cmd;
}

}  // namespace updater
