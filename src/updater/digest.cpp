/*
 * Hashes with SHA-256 and makes, reads and uses Ed25519 keys through OpenSSL's EVP interface. PEM
 * text passes through a memory BIO into a key handle, whose type is checked before the key is
 * used. OpenSSL objects sit in unique_ptrs, so an early return frees them. Failed OpenSSL calls
 * become base errors that carry the library's reason, except in verification, which answers only
 * true or false, and in the hasher, where they go to base::failed_unexpectedly. A hasher takes
 * updates in order and then one finish, which ends its use.
 */
#include "updater/digest.hpp"

#include <cassert>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/fd.hpp"

namespace updater {

namespace {

// Caps PEM text given as a string or read from a file, and so keeps the cast to int in read_bio in
// range.
constexpr std::size_t PEM_MAX_BYTES = 16 * 1024;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The oldest queued OpenSSL reason after `what`; the queue is emptied so a later call does not
// report this one's fault.
base::Error crypto_error(base::ErrorKind kind, std::string_view what) {
    // Zero means the failing call queued no reason, and then the message is `what` alone.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return base::Error{kind, std::string(what)};
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return base::Error{kind, fmt::format("{}: {}", what, text)};
}

// Never asks for a pass phrase: an encrypted key is refused instead of prompting a terminal.
int no_pass_phrase(char*, int, int, void*) { return -1; }

base::Result<Bio> read_bio(std::string_view pem) {
    if (pem.size() > PEM_MAX_BYTES)
        return base::fail(base::ErrorKind::OutOfRange, fmt::format("key: {} bytes, over {}", pem.size(), PEM_MAX_BYTES));
    // The BIO reads the caller's bytes in place without copying them, so `pem` must outlive it.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::unexpected(crypto_error(base::ErrorKind::Internal, "key: no memory buffer"));
    return bio;
}

// Shared by signing and public key derivation, so both refuse the same input: text that is no
// private key is Corrupt, while a readable key of another type, such as RSA, is Unsupported.
base::Result<Pkey> read_private_key(std::string_view pem) {
    auto bio = read_bio(pem);
    if (!bio) return std::unexpected(bio.error());
    Pkey key(PEM_read_bio_PrivateKey(bio->get(), nullptr, no_pass_phrase, nullptr));
    if (!key) return std::unexpected(crypto_error(base::ErrorKind::Corrupt, "key: not a private key PEM"));
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return base::fail(base::ErrorKind::Unsupported, "key: not an Ed25519 key");
    return key;
}

// The data pointer belongs to the BIO and dies with it, so the text is copied out before the
// caller frees the BIO.
base::Result<std::string> bio_text(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n < 0 || (n > 0 && data == nullptr)) return base::fail(base::ErrorKind::Internal, "key: no PEM text");
    return std::string(data, static_cast<std::size_t>(n));
}

base::Result<std::string> public_pem(EVP_PKEY* key) {
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PUBKEY(out.get(), key) != 1)
        return std::unexpected(crypto_error(base::ErrorKind::Internal, "key: writing the public key"));
    return bio_text(out.get());
}

// Takes either case, so 'b' and 'B' both give 11; -1 marks a character that is no hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length must match exactly, so a prefix, a space or a newline is refused instead of skipped.
// The high digit comes first: "a7" gives 10 * 16 + 7 = 167.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse_hex_exact(std::string_view hex) {
    if (hex.size() != 2 * N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct Sha256::Context {
    MdCtx md;
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
    ctx_->md.reset(EVP_MD_CTX_new());
    // Only a failed allocation fails here, and nothing can go on without the digest.
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1)
        base::failed_unexpectedly(crypto_error(base::ErrorKind::Internal, "sha256: init"), "SHA-256 is built into libcrypto");
}

// Defaulted here, where Context is a complete type, because destroying the owned context needs its
// definition.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    assert(ctx_ && "Sha256 used after finish");
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) != 1)
        base::failed_unexpectedly(crypto_error(base::ErrorKind::Internal, "sha256: update"), "a started digest takes input");
}

void Sha256::update(std::string_view bytes) { update(bytes_of(bytes)); }

Sha256Digest Sha256::finish() {
    assert(ctx_ && "Sha256 finished twice");
    Sha256Digest out{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_->md.get(), out.data(), &n) != 1 || n != out.size())
        base::failed_unexpectedly(crypto_error(base::ErrorKind::Internal, "sha256: final"), "a started digest finishes");
    // The empty context marks the hasher as finished; the asserts in update and finish test for
    // it.
    ctx_.reset();
    return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

Sha256Digest sha256(std::string_view bytes) { return sha256(bytes_of(bytes)); }

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High half first, as parse_hex_exact expects: 0xa7 becomes 'a', then '7'.
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

// Accepts upper case as well, though to_hex writes lower case only.
std::optional<Sha256Digest> parse_sha256_hex(std::string_view hex) { return parse_hex_exact<SHA256_BYTES>(hex); }

// Hashes in pieces of at most 64 KiB, so memory use does not grow with the file. Reading starts at
// offset 0 and stops at the first read that returns nothing; the result pairs the digest with the
// number of bytes hashed.
base::Result<FdDigest> sha256_of_fd(int fd, std::uint64_t max_bytes) {
    Sha256 h;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t offset = 0;
    for (;;) {
        auto n = platform::read_some_at(fd, offset, buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        // Tested before the offset advances, so the offset never exceeds the limit and the
        // subtraction cannot wrap. With a limit of 100 and 90 bytes read, 10 more pass and 11
        // fail. A file of exactly the limit is accepted.
        if (*n > max_bytes - offset)
            return base::fail(base::ErrorKind::OutOfRange, fmt::format("file over {} bytes", max_bytes));
        h.update(std::span<const std::uint8_t>(buffer.data(), *n));
        offset += *n;
    }
    return FdDigest{h.finish(), offset};
}

// A wrong length, an unusable key, a failed allocation and a mismatch all give false, so a caller
// cannot tell them apart.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    if (signature.size() != ED25519_SIGNATURE_BYTES) return false;
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; it also needs the whole
    // message in one call, so there is no update step.
    const bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A rejected signature can leave entries in OpenSSL's error queue, which a later crypto_error
    // would report as its own.
    ERR_clear_error();
    return ok;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::span<const std::uint8_t> signature) {
    return ed25519_verify(key, bytes_of(message), signature);
}

base::Result<Ed25519Signature> ed25519_sign(std::string_view private_key_pem, std::span<const std::uint8_t> message) {
    auto key = read_private_key(private_key_pem);
    if (!key) return std::unexpected(key.error());
    MdCtx ctx(EVP_MD_CTX_new());
    Ed25519Signature sig{};
    // Goes in as the room available and comes back as the length written, which must fill the
    // array exactly.
    std::size_t n = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &n, message.data(), message.size()) != 1 || n != sig.size())
        return std::unexpected(crypto_error(base::ErrorKind::Internal, "sign"));
    return sig;
}

base::Result<Ed25519Signature> ed25519_sign(std::string_view private_key_pem, std::string_view message) {
    return ed25519_sign(private_key_pem, bytes_of(message));
}

base::Result<Ed25519PublicKey> parse_public_key_pem(std::string_view pem) {
    auto bio = read_bio(pem);
    if (!bio) return std::unexpected(bio.error());
    Pkey key(PEM_read_bio_PUBKEY(bio->get(), nullptr, no_pass_phrase, nullptr));
    if (!key) return std::unexpected(crypto_error(base::ErrorKind::Corrupt, "key: not a public key PEM"));
    // The PEM reader accepts public keys of other algorithms, so the type is checked before the
    // raw bytes are taken.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return base::fail(base::ErrorKind::Unsupported, "key: not an Ed25519 key");
    Ed25519PublicKey out{};
    std::size_t n = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &n) != 1 || n != out.size())
        return std::unexpected(crypto_error(base::ErrorKind::Corrupt, "key: raw public key"));
    return out;
}

base::Result<Ed25519PublicKey> read_public_key_file(const std::filesystem::path& path) {
    auto text = platform::read_file(path, PEM_MAX_BYTES);
    if (!text) return std::unexpected(text.error());
    auto key = parse_public_key_pem(*text);
    // Keeps the error kind and puts the path in front, since the parser sees only text and cannot
    // name the file.
    if (!key) return base::fail(key.error().kind, fmt::format("{}: {}", path.string(), key.error().message));
    return key;
}

base::Result<std::string> public_key_pem_of(std::string_view private_key_pem) {
    auto key = read_private_key(private_key_pem);
    if (!key) return std::unexpected(key.error());
    return public_pem(key->get());
}

base::Result<Ed25519KeyPair> generate_ed25519_key() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return std::unexpected(crypto_error(base::ErrorKind::Internal, "key: generating"));
    Bio out(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key without encryption, the only form read_private_key
    // accepts, as it never supplies a pass phrase.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::unexpected(crypto_error(base::ErrorKind::Internal, "key: writing the private key"));
    auto priv = bio_text(out.get());
    if (!priv) return std::unexpected(priv.error());
    // The public half comes from the same key handle, so the two PEM texts always match.
    auto pub = public_pem(key.get());
    if (!pub) return std::unexpected(pub.error());
    return Ed25519KeyPair{std::move(*priv), std::move(*pub)};
}

std::string format_signature_file(const Ed25519Signature& signature) { return to_hex(signature) + "\n"; }

base::Result<Ed25519Signature> parse_signature_file(std::string_view text) {
    // Drops the single newline that format_signature_file adds, and text without one is accepted
    // too. Only one is removed: a second newline or a carriage return makes the length wrong, and
    // the parse fails.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    auto sig = parse_hex_exact<ED25519_SIGNATURE_BYTES>(text);
    if (!sig) return base::fail(base::ErrorKind::Corrupt, "signature: not 128 hex digits");
    return *sig;
}

}  // namespace updater
