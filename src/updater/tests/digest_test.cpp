#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "updater/digest.hpp"
#include "updater/tests/scratch.hpp"

namespace updater::digest_test {
namespace {

// RFC 8032, section 7.1, test 1: the empty message.
constexpr std::string_view RFC_PRIVATE_PEM =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view RFC_PUBLIC_PEM =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
    "-----END PUBLIC KEY-----\n";
constexpr std::string_view RFC_PUBLIC_HEX = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view RFC_SIGNATURE_HEX =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
    "655141438e7a100b";

using test_support::scratch;

TEST(Sha256, KnownVectorsAndStreamingInPieces) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha256_hex(two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // The same digest fed in uneven pieces, an empty one among them.
    Sha256 h;
    h.update(std::string_view(two_blocks).substr(0, 7));
    h.update(std::string_view());
    h.update(std::string_view(two_blocks).substr(7));
    EXPECT_EQ(to_hex(h.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, HexParsingTakesEitherCaseAndRefusesTheRest) {
    const std::string hex = sha256_hex("abc");
    ASSERT_TRUE(parse_sha256_hex(hex));
    EXPECT_EQ(to_hex(*parse_sha256_hex(hex)), hex);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse_sha256_hex(upper), parse_sha256_hex(hex));
    EXPECT_FALSE(parse_sha256_hex(hex.substr(1)));
    EXPECT_FALSE(parse_sha256_hex(hex + "0"));
    EXPECT_FALSE(parse_sha256_hex(hex.substr(1) + "g"));
    EXPECT_FALSE(parse_sha256_hex(""));
}

TEST(Sha256, OfADescriptorHashesTheWholeFileWhateverItsOffsetAndHonoursTheCap) {
    const auto dir = scratch("sha256-fd");
    const std::string body(200'000, 'q');
    ASSERT_TRUE(platform::atomic_write(dir / "f", body, platform::Durability::Fast));
    platform::UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.get(), 1234, SEEK_SET), 1234);
    const auto d = sha256_of_fd(fd.get(), body.size());
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(to_hex(d->digest), sha256_hex(body));
    EXPECT_EQ(d->size, body.size());
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 1234) << "the descriptor's offset is left alone";
    const auto over = sha256_of_fd(fd.get(), body.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, base::ErrorKind::OutOfRange);
}

TEST(Ed25519, RfcVectorSignsAndVerifiesFromPemKeys) {
    const auto key = parse_public_key_pem(RFC_PUBLIC_PEM);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(to_hex(*key), RFC_PUBLIC_HEX);
    const auto sig = ed25519_sign(RFC_PRIVATE_PEM, std::string_view());
    ASSERT_TRUE(sig) << sig.error().message;
    EXPECT_EQ(to_hex(*sig), RFC_SIGNATURE_HEX);
    EXPECT_TRUE(ed25519_verify(*key, std::string_view(), *sig));
    const auto pub = public_key_pem_of(RFC_PRIVATE_PEM);
    ASSERT_TRUE(pub);
    EXPECT_EQ(*pub, RFC_PUBLIC_PEM);
}

TEST(Ed25519, AnyChangedBitOrWrongKeyOrLengthFailsVerification) {
    const auto pair = generate_ed25519_key();
    ASSERT_TRUE(pair) << pair.error().message;
    const auto key = parse_public_key_pem(pair->public_pem);
    ASSERT_TRUE(key);
    const std::string feed = R"({"Assets":[]})";
    const auto sig = ed25519_sign(pair->private_pem, feed);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(ed25519_verify(*key, feed, *sig));

    std::string changed = feed;
    changed[3] ^= 1;
    EXPECT_FALSE(ed25519_verify(*key, changed, *sig));
    auto bad_sig = *sig;
    bad_sig[40] ^= 0x80;
    EXPECT_FALSE(ed25519_verify(*key, feed, bad_sig));
    EXPECT_FALSE(ed25519_verify(*key, feed, std::span(sig->data(), sig->size() - 1)));
    const auto rfc_key = parse_public_key_pem(RFC_PUBLIC_PEM);
    ASSERT_TRUE(rfc_key);
    EXPECT_FALSE(ed25519_verify(*rfc_key, feed, *sig));
    // A second generated pair is a different key.
    const auto other = generate_ed25519_key();
    ASSERT_TRUE(other);
    EXPECT_NE(other->private_pem, pair->private_pem);
}

TEST(Ed25519, KeyTextsThatAreNotEd25519PemAreRefused) {
    // A P-256 public key (made for this test only) is a public key of the wrong kind.
    constexpr std::string_view EC_PUBLIC =
        "-----BEGIN PUBLIC KEY-----\n"
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEzAfN7svyM89xRuK7ve758KUY9RIF\n"
        "FFVQ0cwXGqkGi5ZIHSg/J5gyn01Z+DlL6iA6NrbqVN7NimtGvgssTp9qFA==\n"
        "-----END PUBLIC KEY-----\n";
    const auto ec = parse_public_key_pem(EC_PUBLIC);
    ASSERT_FALSE(ec);
    EXPECT_EQ(ec.error().kind, base::ErrorKind::Unsupported);
    for (std::string_view text : {std::string_view(), std::string_view("not a key"), RFC_PRIVATE_PEM}) {
        EXPECT_FALSE(parse_public_key_pem(text)) << text;
    }
    EXPECT_FALSE(ed25519_sign(RFC_PUBLIC_PEM, "x"));
    EXPECT_FALSE(ed25519_sign("", "x"));
    EXPECT_FALSE(parse_public_key_pem(std::string(20'000, 'A')));
}

TEST(Ed25519, KeyFileAndSignatureFileRoundTrip) {
    const auto dir = scratch("ed25519-files");
    ASSERT_TRUE(platform::atomic_write(dir / "update-key.pub", RFC_PUBLIC_PEM, platform::Durability::Fast));
    const auto key = read_public_key_file(dir / "update-key.pub");
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(to_hex(*key), RFC_PUBLIC_HEX);
    EXPECT_FALSE(read_public_key_file(dir / "missing.pub"));

    const auto sig = ed25519_sign(RFC_PRIVATE_PEM, std::string_view());
    ASSERT_TRUE(sig);
    const std::string file = format_signature_file(*sig);
    EXPECT_EQ(file, std::string(RFC_SIGNATURE_HEX) + "\n");
    EXPECT_EQ(parse_signature_file(file), *sig);
    EXPECT_EQ(parse_signature_file(RFC_SIGNATURE_HEX), *sig) << "the line feed is optional";
    EXPECT_FALSE(parse_signature_file(file.substr(2)));
    EXPECT_FALSE(parse_signature_file(file + "\n"));
    EXPECT_FALSE(parse_signature_file(""));
}

}  // namespace
}  // namespace updater::digest_test
