#pragma once
// Digests and signatures of what the updater downloads and installs, on OpenSSL 3's libcrypto.
//
// Keys are files in PEM form, as OpenSSL's own tools read and write them: a private key is
// PKCS#8 ("-----BEGIN PRIVATE KEY-----"), a public key SubjectPublicKeyInfo
// ("-----BEGIN PUBLIC KEY-----"); `update-key.pub` beside the installed game is such a public
// key. Inside the program a public key is its raw 32 bytes and a signature its raw 64 bytes.
// A signature file (`releases.<channel>.json.sig`) holds the signature as 128 lowercase hex
// digits followed by one line feed; readers accept upper case and a missing line feed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace updater {

inline constexpr std::size_t SHA256_BYTES = 32;
inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;
inline constexpr std::string_view UPDATE_KEY_FILE = "update-key.pub";

using Sha256Digest = std::array<std::uint8_t, SHA256_BYTES>;
using Ed25519PublicKey = std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES>;
using Ed25519Signature = std::array<std::uint8_t, ED25519_SIGNATURE_BYTES>;

// Streaming SHA-256: feed any number of pieces, then finish once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything fed; the object is spent afterwards (update and finish assert).
    Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
// Lowercase hex of the digest of bytes.
std::string sha256_hex(std::string_view bytes);

// Lowercase hex of any bytes, and back (either case; none for odd length or a non-hex digit).
std::string to_hex(std::span<const std::uint8_t> bytes);
std::optional<Sha256Digest> parse_sha256_hex(std::string_view hex);

struct FdDigest {
    Sha256Digest digest{};
    std::uint64_t size = 0;  // bytes hashed: the whole file
};

// Hashes an open file from offset 0 to its end by positioned reads, so the descriptor's own
// offset is untouched and a later reader of the same descriptor sees the same bytes. More
// than max_bytes is refused (OutOfRange) rather than hashed on.
base::Result<FdDigest> sha256_of_fd(int fd, std::uint64_t max_bytes);

// True only for a valid signature of message by the key; a malformed key or signature is false.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::span<const std::uint8_t> signature);

base::Result<Ed25519Signature> ed25519_sign(std::string_view private_key_pem, std::span<const std::uint8_t> message);
base::Result<Ed25519Signature> ed25519_sign(std::string_view private_key_pem, std::string_view message);

// The raw key of a public key PEM; anything but one Ed25519 public key is refused.
base::Result<Ed25519PublicKey> parse_public_key_pem(std::string_view pem);
// Reads `update-key.pub` (or any public key file), at most 16 KiB.
base::Result<Ed25519PublicKey> read_public_key_file(const std::filesystem::path& path);
// The public key PEM of a private key PEM.
base::Result<std::string> public_key_pem_of(std::string_view private_key_pem);

struct Ed25519KeyPair {
    std::string private_pem;
    std::string public_pem;
};
base::Result<Ed25519KeyPair> generate_ed25519_key();

// The signature file's text, and its reading (Corrupt when it is not 128 hex digits).
std::string format_signature_file(const Ed25519Signature& signature);
base::Result<Ed25519Signature> parse_signature_file(std::string_view text);

}  // namespace updater
