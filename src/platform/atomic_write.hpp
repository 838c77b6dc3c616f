#pragma once
// Whole-file writes that a reader sees either complete or not at all.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <sys/types.h>

#include "base/error.hpp"

namespace platform {

// Durable waits for the disk (file, then its folder); Fast leaves that to the
// operating system and survives a crash of the process but not of the machine.
// Prompt is Fast with a single rename attempt, for a write made on a frame
// thread, where each pause between attempts would be a frame the player sees held.
enum class Durability { Durable, Fast, Prompt };

// Writes bytes to "<name>.tmp" beside target, then renames it over target
// (up to 4 attempts, 50 ms apart; one for Prompt). The target is never opened for writing, so
// any failure leaves the old file intact. A failed write, flush or close
// removes the temporary file; after a refused rename it stays, whole, for the
// next write to overwrite, except a prompt write's, which is removed too, as is
// whatever stood at a prompt write's temporary name and refused its creation. A
// target without a file name ("" or "dir/", or "dir/." and "dir/..") is refused before
// anything is created. An empty folder at the temporary name is removed; one holding files
// stays and fails the write. Reports errors, never logs them.
// Two writes of the same target must not run at once; different targets may.
base::Status atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                          Durability durable);
base::Status atomic_write(const std::filesystem::path& target, std::string_view text,
                          Durability durable);
// The same with the file's permission bits given: the temporary file is opened without
// following a symbolic link and made afresh, so it gets `mode` less the umask as any new file
// does (0600 keeps a secret to its owner).
base::Status atomic_write(const std::filesystem::path& target, std::string_view text, Durability durable,
                          mode_t mode);

// A durable write in three steps, for a writer of several files into one folder that flushes
// the folder once for all of them: stage each file (its temporary file written, flushed and
// closed, without following a symbolic link, with `mode` less the umask; a failure takes the
// temporary file with it), commit each (renamed over its target, with atomic_write's
// attempts), then sync the folder. Only after the folder's sync is a committed name sure to
// survive a crash of the machine. Stages of different targets may run at once.
base::Status atomic_stage(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, mode_t mode);
base::Status atomic_commit(const std::filesystem::path& target);
base::Status sync_folder(const std::filesystem::path& folder);

// Why a path a user names for an output cannot take atomic_write's rename, asked before any work:
// "is a folder" (the refused rename would leave "<folder>.tmp" beside it) or "not a regular file"
// for a pipe, socket or device, which the rename would replace by a plain file (as root,
// /dev/null itself), or "names a process's stream" for a link into /proc (/dev/stdout) or a path
// whose folder is there (/dev/fd/1, /proc/self/fd/1), or
// "too long for the file system once ".tmp" is appended" when a component of the temporary
// file's path is over the folder's name limit in bytes or the whole is PATH_MAX or more (a
// 252-byte file name is taken alone but not as its ".tmp"). Nothing for a missing path or a
// regular file; another link is judged by what it names. World saves do not ask: a pipe at a
// world file's name is replaced there on purpose.
std::optional<std::string_view> output_path_refusal(const std::filesystem::path& path);

// For a writer that makes no folders, asked with output_path_refusal before the work: "names no
// file" for a path without a file name ("" or "dir/", "dir/." or "dir/.."), "its folder does not
// exist", "its folder is not a folder" or "its folder may not be written" (by this user) where
// the temporary file cannot be made. The write would fail there too, but only once the work is
// done.
std::optional<std::string_view> unwritable_place_refusal(const std::filesystem::path& path);

// The same for a writer that makes the folders its path names first: "names no file" for a path
// without a file name, "its folder is not a folder" where the nearest part of its folder that
// exists is a file or another thing no folder can be made in, "its folder is a link to nothing"
// where that part is such a link, "its folder may not be written" where this user may not make
// a file or a folder in that part. A folder that does not exist yet is no refusal.
std::optional<std::string_view> unmakeable_place_refusal(const std::filesystem::path& path);

// The temporary file of target: its full file name with ".tmp" appended.
std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target);

// Named forms with one signature each, for callers that pass the writer as a
// function value or pick the flush by a flag of their own.
inline base::Status write_file_atomic(const std::filesystem::path& target,
                                      std::span<const std::uint8_t> bytes, bool flush) {
    return atomic_write(target, bytes, flush ? Durability::Durable : Durability::Fast);
}
inline base::Status write_file_atomic_flushed(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes) {
    return atomic_write(target, bytes, Durability::Durable);
}
inline base::Status write_file_atomic_unflushed(const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes) {
    return atomic_write(target, bytes, Durability::Fast);
}

namespace detail {

inline constexpr int RENAME_ATTEMPTS = 4;

// The steps that touch the disk, replaceable so tests can make them fail on
// cue. Each but write returns 0 or -1 with errno set, like the system calls.
struct AtomicWriteSteps {
    std::function<base::Status(int fd, std::span<const std::uint8_t> bytes)> write;
    std::function<int(int fd)> sync;
    std::function<int(const char* from, const char* to)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;

    static AtomicWriteSteps system();
};

base::Status stage_with(const AtomicWriteSteps& steps, const std::filesystem::path& target,
                        std::span<const std::uint8_t> bytes, bool flush, mode_t mode, bool no_follow);
base::Status commit_with(const AtomicWriteSteps& steps, const std::filesystem::path& target, int attempts = RENAME_ATTEMPTS);
base::Status sync_folder_with(const AtomicWriteSteps& steps, const std::filesystem::path& folder);

base::Status atomic_write_with(const AtomicWriteSteps& steps, const std::filesystem::path& target,
                               std::span<const std::uint8_t> bytes, Durability durable, mode_t mode = 0644,
                               bool no_follow = false);

}  // namespace detail

}  // namespace platform
