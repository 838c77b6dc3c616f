/*
 * Turns integers, floats and raw bytes into a little-endian byte sequence and back. The writer
 * appends to a buffer it owns, while the reader moves a position through memory it only views.
 * Both build values with shifts, so the layout does not depend on the machine's byte order. Fields
 * carry no tags or padding: they must be read in the order and widths in which they were written.
 */
#pragma once
// Little-endian byte writer and a bounded reader: a read past the end is an error value, never UB.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace base {

class ByteWriter {
public:
    ByteWriter() = default;
    // Appends after the given bytes, so size() and the offsets for patch_u32 count them too.
    explicit ByteWriter(std::vector<std::uint8_t> initial) : buf_(std::move(initial)) {}

    void u8(std::uint8_t v) { buf_.push_back(v); }
    void u16(std::uint16_t v) { put_le(v); }
    void u32(std::uint32_t v) { put_le(v); }
    void u64(std::uint64_t v) { put_le(v); }
    void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
    void i16(std::int16_t v) { put_le(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { put_le(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { put_le(static_cast<std::uint64_t>(v)); }
    // The bit pattern is stored, not a converted number, so -0 and infinities come back as they
    // were: 1.0F is 0x3F800000, written 00 00 80 3F.
    void f32(float v) { put_le(std::bit_cast<std::uint32_t>(v)); }
    void f64(double v) { put_le(std::bit_cast<std::uint64_t>(v)); }
    // Appended through plain byte pointers: g++ 12 at -O3 takes the span's and the char range's
    // insert into a buffer it has just grown for an overflow when it inlines both.
    void bytes(std::span<const std::uint8_t> data) { buf_.insert(buf_.end(), data.data(), data.data() + data.size()); }
    void bytes(std::string_view data) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(data.data());
        bytes(std::span(first, data.size()));
    }

    // Overwrites a u32 already written at `offset` (for length fields filled in afterwards).
    void patch_u32(std::size_t offset, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // The four bytes must already exist, since at() throws std::out_of_range past the end.
            // Take size() before writing the placeholder and pass it here as the offset.
            buf_.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }

    std::size_t size() const { return buf_.size(); }
    const std::vector<std::uint8_t>& data() const { return buf_; }
    // Moves the buffer out, leaving the writer empty; offsets noted earlier no longer apply.
    std::vector<std::uint8_t> take() { return std::move(buf_); }

private:
    template <typename U>
    void put_le(U v) {
        // Signed values are cast by the callers first, so the shifts work on plain bit patterns.
        static_assert(std::is_unsigned_v<U>);
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            // Lowest byte first: the u16 0x1234 is appended as 34 12.
            buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }

    std::vector<std::uint8_t> buf_;
};

// Owns no bytes: the memory behind the span must outlive the reader and the views that bytes() and
// rest() hand out. A failed read leaves the position where it was, so the caller may try a shorter
// one.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    Result<std::uint8_t> u8() { return get_le<std::uint8_t>(); }
    Result<std::uint16_t> u16() { return get_le<std::uint16_t>(); }
    Result<std::uint32_t> u32() { return get_le<std::uint32_t>(); }
    Result<std::uint64_t> u64() { return get_le<std::uint64_t>(); }
    Result<std::int8_t> i8() { return signed_of<std::int8_t>(get_le<std::uint8_t>()); }
    Result<std::int16_t> i16() { return signed_of<std::int16_t>(get_le<std::uint16_t>()); }
    Result<std::int32_t> i32() { return signed_of<std::int32_t>(get_le<std::uint32_t>()); }
    Result<std::int64_t> i64() { return signed_of<std::int64_t>(get_le<std::uint64_t>()); }
    Result<float> f32() {
        auto v = get_le<std::uint32_t>();
        if (!v) return std::unexpected(v.error());
        return std::bit_cast<float>(*v);
    }
    Result<double> f64() {
        auto v = get_le<std::uint64_t>();
        if (!v) return std::unexpected(v.error());
        return std::bit_cast<double>(*v);
    }

    // A view of the next `n` bytes, consumed.
    Result<std::span<const std::uint8_t>> bytes(std::size_t n) {
        // Compared with what is left, not as pos_ + n > size, because a huge n from a damaged
        // length field could wrap that sum and pass.
        if (n > remaining()) {
            return truncated(n);
        }
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

    Status skip(std::size_t n) {
        if (n > remaining()) {
            return truncated(n);
        }
        pos_ += n;
        return {};
    }

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

private:
    std::unexpected<Error> truncated(std::size_t wanted) const {
        return fail(ErrorKind::Truncated, "read of " + std::to_string(wanted) + " bytes at offset " +
                                              std::to_string(pos_) + " runs past the end (" +
                                              std::to_string(data_.size()) + " bytes)");
    }

    template <typename U>
    Result<U> get_le() {
        if (sizeof(U) > remaining()) {
            return truncated(sizeof(U));
        }
        U v = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            // The byte is widened to U before the shift, as a shift by up to 56 would be undefined
            // on an int. Bytes 34 12 give 0x34 | 0x1200 = 0x1234.
            v = static_cast<U>(v | static_cast<U>(static_cast<U>(data_[pos_ + i]) << (8 * i)));
        }
        pos_ += sizeof(U);
        return v;
    }

    template <typename S, typename U>
    static Result<S> signed_of(Result<U> v) {
        if (!v) return std::unexpected(v.error());
        // Keeps the bits: the byte 0xFF becomes -1 as an i8.
        return static_cast<S>(*v);
    }

    std::span<const std::uint8_t> data_;
    // Never exceeds data_.size(), since it advances only after a length check; remaining() relies
    // on this to not wrap below zero.
    std::size_t pos_ = 0;
};

}  // namespace base
