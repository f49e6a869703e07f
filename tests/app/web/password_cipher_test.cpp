// The material centre's password cipher against libcrypto's AES-128-ECB with PKCS#7 padding.

#include "app/web/jn_password_cipher.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace {

// Checks encryptPassword against an independent libcrypto encryption of the same bytes, then its
// two building blocks on their own: the Base64 line breaker and the single AES block. The
// reference yields raw cipher bytes, so the first test strips the line breaks from the text and
// decodes it before comparing. Text lengths are checked separately, because that decoding would
// hide a missing or extra break.
QByteArray ReferenceEcb(const QByteArray& plain, QByteArray key)
{
    // Short keys are filled with the pad length as byte value: "1" gains fifteen bytes of 15,
    // while a 16-byte key gains none.
    const int pad = 16 - key.size();
    key.append(pad, char(pad));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                      reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n1 + n2);
    return out;
}

TEST(PasswordCipherTest, MatchesLibcryptoAndBreaksBase64Lines)
{
    struct SCase
    {
        int length;         // password bytes
        const char* key;
        int cipherBytes;
        int textLength;     // Base64 text, line breaks included
    };
    // Lengths 15 and 16 straddle the block edge, since a full block gains a whole padding block.
    // For 56 bytes: 64 cipher bytes, 88 Base64 characters, plus one two-byte break, gives 90.
    const SCase cases[] = {
        {0, "20481632", 16, 24},  {15, "20481632", 16, 24}, {16, "20481632", 32, 44},
        {56, "12345678", 64, 90}, {57, "1234567890123456", 64, 90}, {40, "1", 48, 64},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.length);
        QByteArray password;
        for (int i = 0; i < c.length; ++i)
            password += char('A' + (i * 7) % 26);
        const QByteArray reference = ReferenceEcb(password, c.key);
        ASSERT_EQ(reference.size(), c.cipherBytes);
        const QString text = encryptPassword(QString::fromLatin1(password), QString::fromLatin1(c.key));
        EXPECT_EQ(text.size(), c.textLength);
        QByteArray joined = text.toLatin1();
        joined.replace("\r\n", "");
        EXPECT_EQ(QByteArray::fromBase64(joined), reference);
    }
}

TEST(PasswordCipherTest, LinesBreakAfterEveryFullRunOf76)
{
    // 57 bytes: exactly 76 characters and a break; 58: 76, break, then four ending in "==".
    const QString t57 = QString::fromLatin1(JNBase64Lines(QByteArray(57, 'x')));
    EXPECT_EQ(t57.size(), 78);
    EXPECT_TRUE(t57.endsWith("\r\n"));
    const QString t58 = QString::fromLatin1(JNBase64Lines(QByteArray(58, 'x')));
    EXPECT_EQ(t58.size(), 82);
    EXPECT_EQ(t58.mid(76, 2), "\r\n");
    EXPECT_TRUE(t58.endsWith("=="));
    EXPECT_EQ(JNBase64Lines(QByteArray(15, 'x')).size(), 20);
}

TEST(PasswordCipherTest, AesBlockMatchesTheStandardVector)
{
    // FIPS-197 appendix C.1.
    const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    unsigned char block[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // The block is encrypted in place, so the check reads the same array.
    JNAes128EncryptBlock(key, block);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(block), 16).toHex(), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

} // namespace
