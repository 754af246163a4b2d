// The tests' SHA-256, on the standard test vectors: the sample MANIFEST's
// pixel hashes are only as good as it is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sha256.h"

namespace {

TEST(Sha256, StandardVectors)
{
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first padding block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        const std::vector<uint8_t> bytes(v.message.begin(), v.message.end());
        EXPECT_EQ(testutil::Sha256Hex(bytes), v.digest) << v.message.size() << " bytes";
    }
}

} // namespace
