// SHA-256 and HMAC-SHA256 through the system's libcrypto: the published
// test vectors, and the constant-time comparison.
#include <gtest/gtest.h>

#include "base/digest.hpp"

namespace {

using qel::base::hmac_sha256;
using qel::base::same_secret;
using qel::base::sha256_hex;
using qel::base::to_hex;

// Each expected value is the whole 32-byte digest as lowercase hex, so sha256_hex must give 64
// lowercase characters; the empty input checks that a zero-length message still hashes.
TEST(Digest, Sha256OfKnownTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HmacSha256OfTheRfc4231Vectors) {
  struct Case {
    std::string key, message, tag;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    // hmac_sha256 gives a result that tests false on failure; the ASSERT ends this case before the
    // dereference, and to_hex renders the raw tag for the comparison.
    auto tag = hmac_sha256(c.key, c.message);
    ASSERT_TRUE(tag);
    EXPECT_EQ(to_hex(*tag), c.tag);
  }
}

TEST(Digest, SameSecretComparesWholeStrings) {
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  // A prefix is not a match: the lengths must agree as well as the bytes.
  EXPECT_FALSE(same_secret("abc", "ab"));
}

}  // namespace
