#pragma once
// The error value that recoverable failures carry through std::expected.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

enum class ErrorKind {
    InvalidArgument,  // the caller passed something malformed
    OutOfRange,       // a value or read lies outside what is allowed
    Truncated,        // input ended early
    Corrupt,          // stored or received data fails its checks
    NotFound,
    AlreadyExists,
    Busy,             // held by someone else (a lock, a port)
    Io,               // the operating system refused
    Unsupported,
    Internal,
};

std::string_view error_kind_name(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;

    Error() = default;
    Error(ErrorKind k, std::string msg) : kind(k), message(std::move(msg)) {}

    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(Error{kind, std::move(message)});
}

}  // namespace base
