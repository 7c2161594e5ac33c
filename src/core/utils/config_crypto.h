#pragma once

#include <QString>

// The configuration cipher: AES-256-CBC, PKCS#7, a fresh random 16-byte IV per encryption,
// stored as standard Base64 of IV + ciphertext. The key is the build setting SOLVANE_CONFIG_KEY;
// a build without one uses a random key made once per installation and kept in the desktop's
// secret store, or where none answers in the data folder's "config.key" (mode 0600).
class ConfigCrypto {
public:
    static QString encrypt(const QString &text);
    // Throws AppException on bad Base64, short data or bad padding (wrong key, plain text).
    static QString decrypt(const QString &text);
    // The same cipher under another 32-byte key (the update service's token).
    static QString encryptWithKey(const QString &text, const QByteArray &key);
    static QString decryptWithKey(const QString &text, const QByteArray &key);
    // Loads the key now. The secret store answers asynchronously and is waited for in a local
    // event loop (a few seconds at most; longer for a locked keyring when the key lives there),
    // so start-up calls this before any window exists. Throws AppException when the key is in
    // the store and the store cannot give it: no new key is made then.
    static void prepareKey();
    // Starts loading the key on a worker thread, which asks the secret store in an event loop of
    // its own; the next prepareKey (or any use of the key) waits for that worker's outcome.
    // Start-up calls this first and prepareKey once it has done what needs no key.
    static void startPreparingKey();
    // Forgets the loaded key, so the next call reads it again (tests that move the data folder).
    static void resetKey();
};
