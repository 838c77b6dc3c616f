#pragma once
// An exclusive whole-file lock that marks a resource as in use by one holder.
#include <filesystem>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace platform {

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
    friend base::Result<FileLock> lock_file(const std::filesystem::path& path);
    FileLock(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::filesystem::path path_;
};

// Opens (creating it empty when missing, never truncating) and locks the file
// without waiting. A lock held by anyone else, including another FileLock of
// this process, gives ErrorKind::Busy.
base::Result<FileLock> lock_file(const std::filesystem::path& path);

}  // namespace platform
