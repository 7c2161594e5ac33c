#pragma once

#include <QString>

// The configuration cipher: AES-256-CBC, PKCS#7, a fresh random 16-byte IV per encryption,
// stored as standard Base64 of IV + ciphertext. The key is a build setting.
class ConfigCrypto {
public:
    static QString encrypt(const QString &text);
    // Throws AppException on bad Base64, short data or bad padding (wrong key, plain text).
    static QString decrypt(const QString &text);
};
