#pragma once
// Flushing to the disk and creating files that must not already exist.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace platform {

// fsync of an open file.
base::Status flush_file(int fd);
// fsync of the file at path (opened for the purpose).
base::Status flush_file(const std::filesystem::path& path);
// fsync of a folder, making renames and creations inside it durable.
base::Status flush_folder(const std::filesystem::path& folder);

// Creates path for writing, failing with AlreadyExists when anything is there
// (a symbolic link included). mode is applied as given, then narrowed by the
// process umask, so 0600 keeps a secret to its owner.
base::Result<UniqueFd> create_new_file(const std::filesystem::path& path, mode_t mode);

// Opens an existing file for reading, without waiting: a named pipe, a socket or a device in
// its place is refused at once ("PATH: not a regular file"), as is an empty path. A folder
// opens, and its read fails naming it as one.
base::Result<UniqueFd> open_for_reading(const std::filesystem::path& path);
// Opens a log for appending (created 0644 when missing, emptied first when `truncate`). A named
// pipe with no reader or a socket at the path is refused at once rather than waited on, as is an
// empty path; a pipe that has a reader (/dev/stdout into another program) is written to.
base::Result<UniqueFd> open_for_append(const std::filesystem::path& path, bool truncate);
// At most the last max_bytes bytes of a file; refuses a named pipe or a socket as above.
base::Result<std::string> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// When the file was last modified and its size, as the file system holds them, and which file
// it is: a file replaced whole (written aside, then renamed over) within the file system's clock
// step and at the same size differs from the one before only by that.
struct FileStamp {
    std::int64_t modified_s = 0;   // seconds since 1970, negative before it
    std::int64_t modified_ns = 0;  // 0..999999999 within that second
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at path, links followed. Unlike std::filesystem's write time, any time
// the file system holds is given, those past the year 2262 included.
base::Result<FileStamp> file_stamp(const std::filesystem::path& path);

// Creates the folder's missing parents, then the folder itself with mode 0700. The folder
// (new or old) must be a real folder, not a symbolic link, owned by this process's user and
// writable by nobody else; anything else is refused with Io, never repaired. It is left with
// mode 0700 whatever the umask or an earlier run made it.
base::Status ensure_private_folder(const std::filesystem::path& folder);
// Writes the whole file in place with mode 0600, refusing a symbolic link at the path.
base::Status write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace platform
