#pragma once
// Writes small tar archives entry by entry, hostile ones included, for the extraction tests.
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace updater::test_support {

struct Entry {
    enum class Type { File, Folder, Symlink, Hardlink, Fifo, CharDevice };
    std::string name;
    Type type = Type::File;
    std::string content;  // a file's bytes
    std::string link;     // a link's target
    int perm = 0644;
};

inline Entry file(std::string name, std::string content, int perm = 0644) {
    return Entry{std::move(name), Entry::Type::File, std::move(content), {}, perm};
}
inline Entry folder(std::string name) { return Entry{std::move(name), Entry::Type::Folder, {}, {}, 0755}; }

// A gzip-compressed (or plain) pax tar of the entries, in order, at path.
inline void write_archive(const std::filesystem::path& path, const std::vector<Entry>& entries, bool gzip = true) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    if (gzip) {
        ASSERT_EQ(archive_write_add_filter_gzip(a.get()), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_set_format_pax_restricted(a.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> h(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(h.get(), e.name.c_str());
        archive_entry_set_perm(h.get(), static_cast<mode_t>(e.perm));
        switch (e.type) {
            case Entry::Type::File:
                archive_entry_set_filetype(h.get(), AE_IFREG);
                archive_entry_set_size(h.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case Entry::Type::Folder: archive_entry_set_filetype(h.get(), AE_IFDIR); break;
            case Entry::Type::Symlink:
                archive_entry_set_filetype(h.get(), AE_IFLNK);
                archive_entry_set_symlink(h.get(), e.link.c_str());
                break;
            case Entry::Type::Hardlink:
                archive_entry_set_filetype(h.get(), AE_IFREG);
                archive_entry_set_hardlink(h.get(), e.link.c_str());
                break;
            case Entry::Type::Fifo: archive_entry_set_filetype(h.get(), AE_IFIFO); break;
            case Entry::Type::CharDevice:
                archive_entry_set_filetype(h.get(), AE_IFCHR);
                archive_entry_set_rdevmajor(h.get(), 1);
                archive_entry_set_rdevminor(h.get(), 3);
                break;
        }
        ASSERT_EQ(archive_write_header(a.get(), h.get()), ARCHIVE_OK) << e.name << ": " << archive_error_string(a.get());
        if (e.type == Entry::Type::File && !e.content.empty()) {
            ASSERT_EQ(archive_write_data(a.get(), e.content.data(), e.content.size()), static_cast<la_ssize_t>(e.content.size()));
        }
    }
    ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

}  // namespace updater::test_support
