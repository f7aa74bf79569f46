// SHA-256, Ed25519 and the strict base64 reading of signatures, against
// published vectors.
#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "crypto/base64/base64.h"
#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "base/hex.h"

namespace quarl::crypto {
namespace {

// Turns pairs of hex digits into bytes, so "af82" gives 0xaf and 0x82. An odd last digit is
// dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string unhex(std::string_view hex) {
  std::string out;
  // Written as i + 1 < size, because size - 1 would wrap around for the empty message.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(Crypto, Sha256MatchesTheNistVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The third message is 56 bytes long: with the marker byte and the 8-byte length it no longer
  // fits one 64-byte block, so padding spills into a second. The million bytes exercise many
  // blocks.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The size is printed on failure in place of the message, which may be a million characters.
    // Both the hex helper and the raw digest are held to the same vector.
    EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size();
    EXPECT_EQ(base::to_hex(sha256(c.message)), c.digest) << c.message.size();
  }
}

TEST(Crypto, Sha256StreamedInTwoPiecesEqualsOneShotAtEveryCut) {
  std::string input;
  // 200 bytes span more than three 64-byte blocks, so the cuts fall inside blocks and on their
  // borders.
  for (int i = 0; i < 200; ++i) input += static_cast<char>(i * 7 + 3);
  const Digest whole = sha256(input);
  Sha256 h;  // reused: finish leaves it empty for the next message
  // Both ends are included: at 0 the first piece is empty, at 200 the second.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    h.update(std::string_view(input).substr(0, cut));
    h.update(std::string_view(input).substr(cut));
    EXPECT_EQ(h.finish(), whole) << cut;
  }
}

// RFC 8032, section 7.1: tests 1, 2, 3 and SHA(abc).
struct Vector {
  const char* key;
  const char* message;
  const char* signature;
};
// Hex text in the order public key (32 bytes), message, signature (64 bytes). The first message is
// empty, and the tests below rely on the second being a valid vector.
const Vector rfc8032[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Crypto, Ed25519AcceptsTheRfcVectorsAndNothingAltered) {
  for (const Vector& v : rfc8032) {
    const std::string key = unhex(v.key), message = unhex(v.message), sig = unhex(v.signature);
    SCOPED_TRACE(v.key);
    EXPECT_TRUE(ed25519_verify(key, message, sig));
    // Bits 0 and 511: the lowest bit of byte 0 and the highest of byte 63. They lie in the two
    // different halves of an Ed25519 signature, the point R and the scalar S.
    for (std::size_t bit : {std::size_t{0}, std::size_t{8 * 64 - 1}}) {
      std::string flipped = sig;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(ed25519_verify(key, message, flipped)) << "signature bit " << bit;
    }
    // The first vector has no message byte to flip, and back() on an empty string is undefined.
    if (!message.empty()) {
      std::string flipped = message;
      flipped.back() = static_cast<char>(flipped.back() ^ 1);
      EXPECT_FALSE(ed25519_verify(key, flipped, sig)) << "message bit";
    }
    // Lengthening works for the empty message too, so each vector is tried with a changed message.
    EXPECT_FALSE(ed25519_verify(key, message + "x", sig));
  }
}

TEST(Crypto, Ed25519RefusesKeysAndSignaturesOfAnotherLength) {
  // A vector that verifies as it stands, so the wrong length is the only reason for the refusals.
  const Vector& v = rfc8032[1];
  const std::string key = unhex(v.key), message = unhex(v.message), sig = unhex(v.signature);
  EXPECT_FALSE(ed25519_verify(key, message, sig.substr(0, 63)));
  // Appends a real null byte, making 65 bytes: a longer signature must be refused, not read up to
  // its 64th byte.
  EXPECT_FALSE(ed25519_verify(key, message, sig + '\0'));
  EXPECT_FALSE(ed25519_verify(key.substr(0, 31), message, sig));
  EXPECT_FALSE(ed25519_verify(key + '\0', message, sig));
  EXPECT_FALSE(ed25519_verify("", message, sig));
}

// Checks the decoder for signature text by outcome alone, without the wording of its refusals.
TEST(Crypto, StrictBase64ReadsOnlyTheCanonicalPaddedText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;  // nothing: refused
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zh==", std::nullopt},  // unused bits of the last symbol set
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"=Zg=", std::nullopt},
      {"Zm9v\nYmFy", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"-_8=", std::nullopt},  // the URL-safe letters
  };
  for (const Case& c : cases) {
    auto read = base64::decode(c.text);
    EXPECT_EQ(read.has_value(), c.bytes.has_value()) << c.text;
    // After a mismatch one side may be empty, so both are checked before either is dereferenced.
    if (read && c.bytes) {
      EXPECT_EQ(*read, *c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace quarl::crypto
