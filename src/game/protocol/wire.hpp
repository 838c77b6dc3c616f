#pragma once
// The compact wire encoding shared by every message and replicated component: varints, zig-zag
// integers, strings, lists and optionals. Readers take untrusted bytes, so every length is checked
// against the bytes left before anything is reserved.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voxel_core/chunk.hpp"

namespace game::protocol {

enum class WireError : std::uint8_t {
    Truncated,
    OverlongVarint,
    InvalidBool,
    InvalidUtf8,
    InvalidOptionTag,
    InvalidValue,
};

std::string_view wire_error_name(WireError error);

template <typename T>
using WireResult = std::expected<T, WireError>;

using Bytes = std::vector<std::uint8_t>;

using voxel_core::BlockPos;
using voxel_core::ChunkPos;

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

// A chunk column, written as two zig-zag varints with no count.
struct ColumnXZ {
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend bool operator==(const ColumnXZ&, const ColumnXZ&) = default;
};

using Array16 = std::array<std::uint8_t, 16>;

// Up-front reservation of a list is capped at this many bytes of elements in memory.
inline constexpr std::size_t LIST_RESERVE_BYTES = std::size_t{1} << 20;

class Writer {
public:
    explicit Writer(Bytes& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void i8(std::int8_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void boolean(bool v) { out_.push_back(v ? 1 : 0); }
    void u16(std::uint16_t v) { varint(v); }
    void u32(std::uint32_t v) { varint(v); }
    void u64(std::uint64_t v) { varint(v); }
    void length(std::size_t n) { varint(static_cast<std::uint64_t>(n)); }
    void i16(std::int16_t v) {
        varint(static_cast<std::uint16_t>((static_cast<std::uint16_t>(v) << 1) ^ static_cast<std::uint16_t>(v >> 15)));
    }
    void i32(std::int32_t v) {
        varint((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31));
    }
    void f32(float v) { le(std::bit_cast<std::uint32_t>(v), 4); }
    void text(std::string_view s) {
        length(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void byte_list(std::span<const std::uint8_t> b) {
        length(b.size());
        raw(b);
    }
    void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void option_tag(bool present) { out_.push_back(present ? 1 : 0); }
    void variant_index(std::uint32_t index) { varint(index); }
    void block_pos(const BlockPos& p) {
        i32(p.x);
        i32(p.y);
        i32(p.z);
    }
    void chunk_pos(const ChunkPos& p) {
        i32(p.x);
        i32(p.y);
        i32(p.z);
    }
    void column(const ColumnXZ& c) {
        i32(c.x);
        i32(c.z);
    }
    void vec3(const Vec3& v) {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void array16(const Array16& a) { raw(a); }
    // Fixed-width little-endian fields of the compact pose and kind components.
    void le(std::uint64_t v, int bytes) {
        std::uint8_t tmp[8];
        for (int i = 0; i < bytes; ++i) tmp[i] = static_cast<std::uint8_t>(v >> (8 * i));
        out_.insert(out_.end(), tmp, tmp + bytes);
    }

    void varint(std::uint64_t v) {
        std::uint8_t tmp[10];
        std::size_t n = 0;
        while (v >= 0x80) {
            tmp[n++] = static_cast<std::uint8_t>(v | 0x80);
            v >>= 7;
        }
        tmp[n++] = static_cast<std::uint8_t>(v);
        out_.insert(out_.end(), tmp, tmp + n);
    }

    Bytes& bytes() { return out_; }

private:
    Bytes& out_;
};

// A read position over untrusted bytes. The first failure sticks: later reads return zero
// values and leave the position alone, so a reader checks once at its end.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

    bool failed() const { return failed_; }
    WireError error() const { return error_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    void fail(WireError e) {
        if (!failed_) {
            failed_ = true;
            error_ = e;
        }
    }

    std::uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    bool boolean() {
        std::uint8_t b = u8();
        if (b > 1) fail(WireError::InvalidBool);
        return b == 1;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(varint(3, 3)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(varint(5, 15)); }
    std::uint64_t u64() { return varint(10, 1); }
    std::uint64_t length() { return varint(10, 1); }
    std::int16_t i16() {
        std::uint16_t u = u16();
        return static_cast<std::int16_t>((u >> 1) ^ static_cast<std::uint16_t>(-(u & 1)));
    }
    std::int32_t i32() {
        std::uint32_t u = u32();
        return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
    }
    float f32() { return std::bit_cast<float>(static_cast<std::uint32_t>(le(4))); }
    std::string text();
    Bytes byte_list();
    std::span<const std::uint8_t> raw(std::size_t n) {
        if (!need(n)) return {};
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    bool option_tag() {
        std::uint8_t b = u8();
        if (b > 1) fail(WireError::InvalidOptionTag);
        return b == 1;
    }
    // The index of an enumeration with `count` variants; InvalidValue past the last.
    std::uint32_t variant_index(std::uint32_t count) {
        std::uint32_t i = u32();
        if (!failed_ && i >= count) fail(WireError::InvalidValue);
        return failed_ ? 0 : i;
    }
    BlockPos block_pos() {
        BlockPos p;
        p.x = i32();
        p.y = i32();
        p.z = i32();
        return p;
    }
    ChunkPos chunk_pos() {
        ChunkPos p;
        p.x = i32();
        p.y = i32();
        p.z = i32();
        return p;
    }
    ColumnXZ column() {
        ColumnXZ c;
        c.x = i32();
        c.z = i32();
        return c;
    }
    Vec3 vec3() {
        Vec3 v;
        v.x = f32();
        v.y = f32();
        v.z = f32();
        return v;
    }
    Array16 array16() {
        Array16 a{};
        auto b = raw(a.size());
        if (!b.empty()) std::copy(b.begin(), b.end(), a.begin());
        return a;
    }
    std::uint64_t le(int bytes) {
        if (!need(static_cast<std::size_t>(bytes))) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t{data_[pos_ + static_cast<std::size_t>(i)]} << (8 * i);
        pos_ += static_cast<std::size_t>(bytes);
        return v;
    }

    // A counted list read element by element. Room is reserved only when the count fits in the
    // bytes left (every element takes at least one byte), and never for more than 1 MiB.
    template <typename T, typename ReadElement>
    std::vector<T> list(ReadElement&& read_element) {
        std::vector<T> out;
        std::uint64_t n = length();
        if (failed_) return out;
        reserve_for(out, n);
        for (std::uint64_t i = 0; i < n; ++i) {
            T v = read_element(*this);
            if (failed_) return {};
            out.push_back(std::move(v));
        }
        return out;
    }

    template <typename T>
    void reserve_for(std::vector<T>& out, std::uint64_t n) const {
        if (n <= remaining()) {
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, LIST_RESERVE_BYTES / sizeof(T))));
        }
    }

    std::uint64_t varint(int max_bytes, std::uint8_t last_max);

private:
    bool need(std::size_t n) {
        if (failed_) return false;
        if (n > remaining()) {
            fail(WireError::Truncated);
            return false;
        }
        return true;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    WireError error_ = WireError::Truncated;
};

// Each message and component type specialises this with
//   static void put(Writer&, const T&);
//   static T get(Cursor&);   // zero value on failure, the error left in the cursor
template <typename T>
struct Codec;

template <typename T>
void write(Bytes& out, const T& value) {
    Writer w(out);
    Codec<T>::put(w, value);
}

template <typename T>
WireResult<T> read(Cursor& in) {
    T value = Codec<T>::get(in);
    if (in.failed()) return std::unexpected(in.error());
    return value;
}

template <typename T>
Bytes encode(const T& value) {
    // Room for a small message at once, so it is not grown a byte or two at a time (and g++ 12
    // at -O3 no longer takes the first inserts into an empty buffer for overflows).
    Bytes out;
    out.reserve(64);
    write(out, value);
    return out;
}

// Reads one value from the start of `data`; bytes after it are not looked at.
template <typename T>
WireResult<T> decode(std::span<const std::uint8_t> data) {
    Cursor in(data);
    return read<T>(in);
}

}  // namespace game::protocol
