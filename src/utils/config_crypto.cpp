/*
 * Turns text into Base64 of a random IV plus ciphertext, and back. Both directions share one
 * helper that drives OpenSSL through init, update and final; the public methods handle only the
 * framing around it. Decryption checks the framing before any cipher work, and the failures
 * detected here leave as AppException.
 */
#include "utils/config_crypto.h"

#include "build_config.h"
#include "utils/future.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// Also the AES block size, so it serves for padding room and the whole-block test too.
constexpr int kIvSize = 16;
// Minus one drops the literal's terminating NUL. OpenSSL gets a bare pointer and reads 32 bytes
// from it unchecked.
static_assert(sizeof(SOLVANE_CONFIG_KEY) - 1 == 32, "the configuration key must be 32 bytes");

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray _run(bool encrypting, const QByteArray &iv, const QByteArray &input)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw AppException(QStringLiteral("cipher unavailable"));
    const auto *key = reinterpret_cast<const unsigned char *>(SOLVANE_CONFIG_KEY);
    const auto *ivp = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, ivp, encrypting ? 1 : 0) != 1)
        throw AppException(QStringLiteral("cipher init failed"));
    // Padding adds 1 to 16 bytes, so one spare block is enough: 5 bytes become 16, and 16 become
    // 32.
    QByteArray out(input.size() + kIvSize, Qt::Uninitialized);
    int len = 0, total = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(input.constData()), int(input.size()))
        != 1)
        throw AppException(QStringLiteral("Invalid or corrupted pad block"));
    total = len;
    // Writes behind the update's output; when decrypting, this is where the padding is checked.
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &len) != 1)
        throw AppException(QStringLiteral("Invalid or corrupted pad block"));
    total += len;
    out.resize(total);
    return out;
}

} // namespace

QString ConfigCrypto::encrypt(const QString &text)
{
    QByteArray iv(kIvSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), kIvSize) != 1)
        throw AppException(QStringLiteral("secure random source failed"));
    return QString::fromLatin1((iv + _run(true, iv, text.toUtf8())).toBase64());
}

QString ConfigCrypto::decrypt(const QString &text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // Incomplete groups of four are refused. Empty text passes here and fails the size test below.
    if (!decoded || latin.size() % 4 != 0)
        throw AppException(QStringLiteral("Invalid Base64 text"));
    const QByteArray data = *decoded;
    if (data.size() < kIvSize)
        throw AppException(QStringLiteral("Encrypted data too short"));
    const QByteArray cipher = data.mid(kIvSize);
    // Even empty text encrypts to one padding block, so an IV alone is not valid output.
    if (cipher.isEmpty() || cipher.size() % kIvSize != 0)
        throw AppException(QStringLiteral("Invalid or corrupted pad block"));
    const QByteArray plain = _run(false, data.left(kIvSize), cipher);
    return QString::fromUtf8(plain);
}
