#include "core/crypto.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Published SHA-256 vectors (FIPS 180-2), lower-case hex of exactly the bytes given.
TEST(CryptoSha256Hex, KnownAnswers)
{
    struct Vector {
        QByteArray input;
        const char *digest;
    };
    const Vector vectors[] = {
        {QByteArray(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Either side of the size where the digest changes implementation, and FIPS's million.
        {QByteArray(65535, 'a'),
         "6e1bebca6a8229364a162a72ef064826c4cd7457bf54f190ef782bd9deff3e42"},
        {QByteArray(65536, 'a'),
         "bf718b6f653bebc184e1479f1935b8da974d701b893afcf49e701f3e2f9f9c5a"},
        {QByteArray(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector &vector : vectors) {
        EXPECT_EQ(crypto::sha256Hex(vector.input), QString::fromLatin1(vector.digest))
            << vector.input.left(64).constData() << " (" << vector.input.size() << " bytes)";
        EXPECT_EQ(crypto::sha256(vector.input).toHex(), QByteArray(vector.digest));
    }
}

} // namespace
} // namespace orvo
