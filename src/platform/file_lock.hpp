#pragma once
// An exclusive whole-file lock that marks a resource as in use by one holder.
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace platform {

// Whether a lock file that is a link is followed to what it names.
enum class LockLinks : std::uint8_t { Follow, Refuse };

// Held while the object lives; the operating system drops it when the
// process ends however it ends. Not inherited by spawned programs.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    bool held() const { return fd_.valid(); }
    const std::filesystem::path& path() const { return path_; }
    void release() { fd_.reset(); }

private:
    friend base::Result<FileLock> lock_file(const std::filesystem::path& path, LockLinks links);
    friend base::Result<FileLock> lock_folder(const std::filesystem::path& folder);
    FileLock(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::filesystem::path path_;
};

// Opens (creating it empty when missing, never truncating) and locks the file
// without waiting. A lock held by anyone else, including another FileLock of
// this process, gives ErrorKind::Busy. With LockLinks::Refuse a link at the
// path is an error, and nothing is made where a dangling one points.
base::Result<FileLock> lock_file(const std::filesystem::path& path, LockLinks links = LockLinks::Follow);

// Locks the folder itself (a link to it is followed) as lock_file locks a
// file: a guard that puts no file of its own in the folder.
base::Result<FileLock> lock_folder(const std::filesystem::path& folder);

}  // namespace platform
