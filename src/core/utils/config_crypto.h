#pragma once

#include <solvane_base/app_exception.h>

#include <QString>

// The secret store answered that it holds no key for this data folder, though the folder's key
// was kept there (the keyring was reset): what it sealed cannot be read again.
class KeyGoneError : public AppException {
public:
    using AppException::AppException;
};

// The configuration cipher: AES-256-CBC, PKCS#7, a fresh random 16-byte IV per encryption,
// stored as standard Base64 of IV + ciphertext. The key is the build setting SOLVANE_CONFIG_KEY;
// a build without one uses a random key made once per data folder and kept in the desktop's
// secret store under an entry named by the folder, or where none answers in the data folder's
// "config.key" (mode 0600).
class ConfigCrypto {
public:
    static QString encrypt(const QString &text);
    // Throws AppException on bad Base64, short data or bad padding (wrong key, plain text).
    static QString decrypt(const QString &text);
    // The same cipher under another 32-byte key (the update service's token).
    static QString encryptWithKey(const QString &text, const QByteArray &key);
    static QString decryptWithKey(const QString &text, const QByteArray &key);
    // Loads the key now. The secret store answers asynchronously and is waited for in a local
    // event loop of the calling thread (a few seconds at most; longer for a locked keyring when
    // the key lives there): start-up calls this on a worker, and nothing may seal or open a text
    // until it has returned. Throws AppException when the key is in the store and the store
    // cannot give it (no new key is made then), KeyGoneError when the store says it has none.
    static void prepareKey();
    // A first start (no key yet, nothing sealed) need not wait for the store: true then, and
    // makeNewKey, on a worker, makes the key, which the first seal or open waits for; keepNewKey,
    // on a worker, keeps it in the store or, where none answers, in "config.key". False, and
    // nothing done, when the folder has a key or sealed files (prepareKey is needed) or the build
    // has its key. A crash before the key is kept loses only what the first start sealed.
    static bool beginWithNewKey();
    static void makeNewKey();
    // Makes the key of beginWithNewKey if it is not yet made and keeps it; waits for the store as
    // prepareKey does. Throws FileError when neither the store nor the data folder takes it.
    static void keepNewKey();
    // A key prepareKey read from "config.key" moves into the store when it answers (the file goes
    // once the store gives the key back): later, on a worker, as the store may take tens of
    // milliseconds, and more with no bus to answer on. Nothing when the key came from elsewhere.
    static void moveKeyFileToStore();
    // After KeyGoneError, when the user chose to start afresh: the sealed settings files are kept
    // aside under new names (conversations are not sealed and stay), and a new key is made.
    // Throws what prepareKey throws.
    static void startAfresh();
    // Forgets the loaded key, so the next call reads it again (tests that move the data folder).
    static void resetKey();
};
