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

// A std::expected that cannot be dropped: libstdc++ does not mark std::expected [[nodiscard]],
// and a failure nobody looks at is a failure reported as success. Everything std::expected
// offers works unchanged; where a caller truly has nothing to do with a failure it says why.
template <typename T>
class Result;

template <typename T>
inline constexpr bool is_result = false;
template <typename T>
inline constexpr bool is_result<Result<T>> = true;

template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    using Base::operator=;

    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}

    // Compares as std::expected does. These exact matches keep std::expected's own operators,
    // which reach a Result only through its base, from competing with their reversed forms.
    template <typename U>
    friend bool operator==(const Result& a, const Result<U>& b) {
        return static_cast<const Base&>(a) == static_cast<const std::expected<U, Error>&>(b);
    }
    template <typename U>
        requires(!is_result<U>)
    friend bool operator==(const Result& a, const U& b) {
        return static_cast<const Base&>(a) == b;
    }
};

using Status = Result<void>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(Error{kind, std::move(message)});
}

// For a failure the caller has ruled out: `why` says why it cannot happen. Should it happen
// all the same, the process stops with `why` and the error rather than running on.
[[noreturn]] void failed_unexpectedly(const Error& error, std::string_view why);

inline void must_succeed(const Status& status, std::string_view why) {
    if (!status) failed_unexpectedly(status.error(), why);
}

}  // namespace base
