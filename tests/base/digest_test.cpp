/*
 * Holds the SHA-256 code to OpenSSL's answer over many lengths and many ways of cutting the input.
 * Inputs come from a seeded generator and are digested in one call and in streamed pieces, then
 * compared as hex. The parameterized fixture runs its tests once per engine by setting a switch
 * that lives outside the digest objects. That switch outlasts a test, so whoever sets it must put
 * it back.
 */
#include "base/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/internal/sha256_compress.h"

namespace tallyport::base {
namespace {

// OpenSSL's one-shot digest, the reference every path is held to.
std::string reference_hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr), 1);
  return to_hex(digest, len);
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::string out(n, '\0');
  std::uint64_t x = seed;
  for (char& c : out) {
    // The same length and seed give the same bytes on each run, so a failure repeats. The top byte
    // is taken because the low bits of such a generator cycle quickly: the lowest one merely
    // alternates.
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

// The cuts are offsets from the start, in ascending order and within the input; a smaller one
// after a larger would make cut - at wrap around. For "abcdef", cuts {2, 2, 5} feed "ab", "",
// "cde" and "f".
std::string streamed_hex(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  Sha256 digest;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    digest.update(bytes.substr(at, cut - at));
    at = cut;
  }
  digest.update(bytes.substr(at));
  return digest.finish_hex();
}

// Every case runs on the processor's SHA instructions (where it has them) and on OpenSSL's
// code, which valgrind and older processors use.
enum class Engine { native, fallback };

class Sha256Test : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    internal::sha256_force_fallback_for_testing(GetParam() == Engine::fallback);
  }
  // Runs even when an ASSERT left the test early, so later tests get the normal choice of engine.
  void TearDown() override { internal::sha256_force_fallback_for_testing(false); }
};

TEST_P(Sha256Test, KnownDigests) {
  // From sha256sum over the literals.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes fit one 64-byte block, but the padding needs at least 9 more (56 + 9 = 65), so
  // a second block is processed.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST_P(Sha256Test, EveryLengthAcrossTheBlockBoundariesMatchesOpenSsl) {
  std::vector<std::size_t> lengths;
  // The range crosses the block edges at 64, 128, 192 and 256, and the padding limits too: 55
  // bytes still pad within one block, 56 do not.
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511, 512, 513, 1000, 4095, 4096, 4097}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const std::string bytes = random_bytes(n, n + 1);
    const std::string expected = reference_hex(bytes);
    EXPECT_EQ(sha256_hex(bytes), expected) << n;
    const Sha256Hex digits = sha256_hex_digits(bytes);
    EXPECT_EQ(std::string(digits.data(), digits.size()), expected) << n;
    EXPECT_EQ(streamed_hex(bytes, {}), expected) << n;
    Sha256 whole;
    whole.update(bytes);
    EXPECT_EQ(to_hex(whole.finish().data(), 32), expected) << n;
  }
}

TEST_P(Sha256Test, MegabytesInOneGoAndInUnevenPieces) {
  const std::string bytes = random_bytes(3 * 1024 * 1024 + 17, 99);
  const std::string expected = reference_hex(bytes);
  EXPECT_EQ(sha256_hex(bytes), expected);
  std::vector<std::size_t> cuts;
  // Piece sizes run 1, 8, 57, 400, 2801 and so on, never above 9973, giving cuts at 0, 1, 9, 66,
  // 466. The cut at 0 makes the first update an empty one.
  for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 7 % 9973 + 1) {
    cuts.push_back(at);
  }
  EXPECT_EQ(streamed_hex(bytes, cuts), expected);
}

TEST_P(Sha256Test, StreamingSplitAtEveryPoint) {
  for (std::size_t n : {1, 55, 56, 64, 65, 130, 200}) {
    const std::string bytes = random_bytes(n, 7 * n);
    const std::string expected = reference_hex(bytes);
    for (std::size_t cut = 0; cut <= n; ++cut) {
      EXPECT_EQ(streamed_hex(bytes, {cut}), expected) << n << " cut at " << cut;
      // Starting at the first cut makes the middle piece empty once, then 13 bytes longer each
      // time.
      for (std::size_t second = cut; second <= n; second += 13) {
        EXPECT_EQ(streamed_hex(bytes, {cut, second}), expected)
            << n << " cut at " << cut << ", " << second;
      }
    }
    std::vector<std::size_t> every(n);
    for (std::size_t i = 0; i < n; ++i) every[i] = i;
    EXPECT_EQ(streamed_hex(bytes, every), expected) << n << " a byte at a time";
  }
}

TEST_P(Sha256Test, CopyMidStreamGoesOnApart) {
  const std::string bytes = random_bytes(500, 3);
  for (std::size_t at : {0, 10, 64, 100, 128, 499}) {
    Sha256 digest;
    digest.update(std::string_view(bytes).substr(0, at));
    Sha256 copy = digest.copy();
    copy.update(std::string_view(bytes).substr(at));
    // The original takes different bytes before either digest is finished, so a buffer shared with
    // the copy would spoil a result.
    digest.update("other");
    EXPECT_EQ(copy.finish_hex(), reference_hex(bytes)) << at;
    EXPECT_EQ(digest.finish_hex(), reference_hex(bytes.substr(0, at) + "other")) << at;
  }
  Sha256 moved_from;
  moved_from.update("ab");
  Sha256 moved = std::move(moved_from);
  moved.update("c");
  EXPECT_EQ(moved.finish_hex(), reference_hex("abc"));
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256Test, ::testing::Values(Engine::native, Engine::fallback),
                         [](const auto& engine) {
                           // These become the ends of the test names, which GoogleTest wants
                           // unique and made of letters, digits or underscores.
                           return engine.param == Engine::native ? "Native" : "Fallback";
                         });

// A digest keeps the code it began with, so turning the processor's instructions off or on
// in between neither mixes the two states nor loses bytes.
TEST(Sha256EngineTest, DigestKeepsTheCodeItBeganWith) {
  const std::string bytes = random_bytes(300, 11);
  for (bool first_fallback : {false, true}) {
    internal::sha256_force_fallback_for_testing(first_fallback);
    Sha256 digest;
    // 100 bytes are one full block and 36 bytes waiting, so the switch flips with a block half
    // filled.
    digest.update(std::string_view(bytes).substr(0, 100));
    internal::sha256_force_fallback_for_testing(!first_fallback);
    // Copied after the flip: the copy has to go on from its source's state, whatever the switch
    // now says.
    Sha256 copy = digest.copy();
    digest.update(std::string_view(bytes).substr(100));
    copy.update(std::string_view(bytes).substr(100));
    EXPECT_EQ(digest.finish_hex(), reference_hex(bytes)) << first_fallback;
    EXPECT_EQ(copy.finish_hex(), reference_hex(bytes)) << first_fallback;
  }
  // There is no fixture here to reset the switch. The loop uses only EXPECT checks, which do not
  // return early, so this line is reached after a failed check too.
  internal::sha256_force_fallback_for_testing(false);
}

}  // namespace
}  // namespace tallyport::base
