/*
 * Turns text into upper-case hexadecimal blocks sealed with XChaCha20-Poly1305, and turns such
 * blocks back into text. ProtectText and UnprotectText wrap DataProtect and DataUnprotect and pass
 * the caller's key as the entropy, so decoding with another key fails. Both call DeriveKey, which
 * hashes the machine identity (and, for user scope, the user id) into a one-off key. The header
 * holds the version, scope and description and is sealed as associated data; the reader parses it
 * first and uses its scope byte to derive the same key.
 */
#include "settings/Protect.h"

#include "common/HexDigit.h"
#include "platform/MachineId.h"

#include <sodium.h>
#include <unistd.h>

#include <array>

namespace settings {

namespace {

// Layout of a protected block:
//   version (1) | scope (1) | description length in bytes (4, little-endian) | description
//   (UTF-16LE) | nonce | XChaCha20-Poly1305 sealed text (UTF-16LE) with its tag.
// Everything before the nonce is associated data, so a changed description or scope fails too.
constexpr unsigned char kVersion = 1;
constexpr unsigned char kScopeUser = 0;
constexpr unsigned char kScopeMachine = 1;
// Version byte, scope byte and the four length bytes.
constexpr qsizetype kHeaderFixed = 6;
constexpr qsizetype kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr qsizetype kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key key{};
    // Runs on every exit, including the throw after a failed DeriveKey.
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

bool SodiumReady() {
    // The static runs sodium_init once; its result, failure included, is kept for every later
    // call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray Utf16Le(const QString& text) {
    // Two bytes per UTF-16 code unit, low byte first: "A" (0x0041) becomes 41 00. A surrogate pair
    // is written as two units.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        bytes[i * 2] = char(u & 0xFF);
        bytes[i * 2 + 1] = char(u >> 8);
    }
    return bytes;
}

// A last odd byte is ignored.
QString FromUtf16Le(const QByteArray& bytes) {
    // Integer division drops the odd byte: 5 bytes give 2 characters.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes.at(i * 2));
        const auto hi = static_cast<unsigned char>(bytes.at(i * 2 + 1));
        text[i] = QChar(char16_t(lo | (hi << 8)));
    }
    return text;
}

const unsigned char* Bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// The key: a BLAKE2b hash of the scope and the entropy, keyed with a hash of the machine
// identity. A user-scoped value also binds the user id. False without a machine identity.
bool DeriveKey(unsigned char scope, const std::optional<QString>& entropy, Key& key) {
    const QByteArray machineId = platform::MachineId();
    if (machineId.isEmpty()) return false;
    std::array<unsigned char, crypto_generichash_KEYBYTES> machineKey{};
    // The NUL byte separates the label from the machine identity in the hashed message.
    const QByteArray idMessage = QByteArrayLiteral("KOEMORI machine key") + '\0' + machineId;
    crypto_generichash(machineKey.data(), machineKey.size(), Bytes(idMessage),
                       static_cast<unsigned long long>(idMessage.size()), nullptr, 0);

    QByteArray message;
    message.append(char(scope));
    if (scope == kScopeUser) {
        const quint32 uid = static_cast<quint32>(getuid());
        // The uid goes in little-endian: uid 1000 (0x3E8) gives E8 03 00 00.
        for (int i = 0; i < 4; ++i) message.append(char((uid >> (8 * i)) & 0xFF));
    }
    // This flag keeps a missing entropy (0) apart from an empty one (1 with nothing after it).
    message.append(char(entropy ? 1 : 0));
    if (entropy) message.append(Utf16Le(*entropy));
    crypto_generichash(key.data(), key.size(), Bytes(message),
                       static_cast<unsigned long long>(message.size()), machineKey.data(),
                       machineKey.size());
    sodium_memzero(machineKey.data(), machineKey.size());
    return true;
}

}  // namespace

QString DefaultPathProtectKey() {
    return QStringLiteral("C5vlrW5Y9qYZgjeoZJHaH008qvwOFCIshYNJSwUBGLWHJNR1S9BTxp7UBA2EWaKS");
}

QString ProtectText(const QString& plain, const QString& key) {
    // The key serves as both description and entropy. The description sits in the header
    // unencrypted and is only authenticated.
    return DataProtect(plain, key, key, true);
}

QString UnprotectText(const QString& value, const QString& key, const QString& def) {
    // Only an empty value gives def; a value that cannot be decoded gives the empty string.
    if (value.isEmpty()) return def;
    QString text;
    QString description;
    try {
        return DataUnprotect(value, key, &text, &description) ? text : QString();
    } catch (...) {
        // Loading the settings must go on whatever the stored value holds.
        return QString();
    }
}

QString DataProtect(const QString& plain, const QString& description,
                    const std::optional<QString>& entropy, bool machineScope) {
    if (!SodiumReady()) throw ProtectError("The protection library could not be started.");
    // The same scope byte feeds the key derivation and the header, so the reader can derive the
    // key again.
    const unsigned char scope = machineScope ? kScopeMachine : kScopeUser;
    KeyHolder key;
    if (!DeriveKey(scope, entropy, key.key)) {
        throw ProtectError("The machine identity (/etc/machine-id) cannot be read.");
    }
    const QByteArray descBytes = Utf16Le(description);
    QByteArray header;
    header.append(char(kVersion));
    header.append(char(scope));
    const auto descSize = static_cast<quint32>(descBytes.size());
    // The length counts bytes, not characters: a 64-character description gives 128, stored as 80
    // 00 00 00.
    for (int i = 0; i < 4; ++i) header.append(char((descSize >> (8 * i)) & 0xFF));
    header.append(descBytes);

    QByteArray nonce(kNonceSize, Qt::Uninitialized);
    // A fresh random nonce on each call makes every result different, even for the same text.
    randombytes_buf(nonce.data(), size_t(nonce.size()));
    const QByteArray plainBytes = Utf16Le(plain);
    QByteArray sealed(plainBytes.size() + kTagSize, Qt::Uninitialized);
    unsigned long long sealedSize = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(sealed.data()), &sealedSize, Bytes(plainBytes),
        static_cast<unsigned long long>(plainBytes.size()), Bytes(header),
        static_cast<unsigned long long>(header.size()), nullptr, Bytes(nonce), key.key.data());
    // Trims the buffer to the length the library reports it wrote.
    sealed.resize(qsizetype(sealedSize));
    return BytesToHex(header + nonce + sealed);
}

bool DataUnprotect(const QString& value, const std::optional<QString>& entropy, QString* text,
                   QString* description) {
    QByteArray block;
    if (!HexToBytes(value, &block) || !SodiumReady()) return false;
    // Checking the size first keeps the reads of bytes 1 to 5 inside the block.
    if (block.size() < kHeaderFixed || static_cast<unsigned char>(block.at(0)) != kVersion) {
        return false;
    }
    const auto scope = static_cast<unsigned char>(block.at(1));
    if (scope != kScopeMachine && scope != kScopeUser) return false;
    quint32 descSize = 0;
    for (int i = 0; i < 4; ++i)
        descSize |= quint32(static_cast<unsigned char>(block.at(2 + i))) << (8 * i);
    const qint64 headerSize = kHeaderFixed + qint64(descSize);
    // The smallest valid block holds an empty text: header, nonce and tag. With a 128-byte
    // description that is 6 + 128 + 24 + 16 = 174 bytes.
    if (qint64(block.size()) < headerSize + kNonceSize + kTagSize) return false;

    KeyHolder key;
    // The scope comes from the block, so a user-scoped value derives a different key under another
    // uid.
    if (!DeriveKey(scope, entropy, key.key)) return false;
    const QByteArray header = block.left(qsizetype(headerSize));
    const QByteArray nonce = block.mid(qsizetype(headerSize), kNonceSize);
    const QByteArray sealed = block.mid(qsizetype(headerSize) + kNonceSize);
    QByteArray plain(sealed.size() - kTagSize, Qt::Uninitialized);
    unsigned long long plainSize = 0;
    // Decryption checks the tag over the sealed text and the header. Any changed byte or a wrong
    // key returns false and leaves text and description untouched.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plainSize, nullptr, Bytes(sealed),
            static_cast<unsigned long long>(sealed.size()), Bytes(header),
            static_cast<unsigned long long>(header.size()), Bytes(nonce), key.key.data()) != 0) {
        return false;
    }
    plain.resize(qsizetype(plainSize));
    if (text) *text = FromUtf16Le(plain);
    if (description) *description = FromUtf16Le(header.mid(kHeaderFixed));
    // Wipes the decrypted bytes once they have been copied into text.
    sodium_memzero(plain.data(), size_t(plain.size()));
    return true;
}

QString BytesToHex(const QByteArray& bytes) {
    // toHex gives lower-case digits; they are raised to upper case.
    return QString::fromLatin1(bytes.toHex().toUpper());
}

bool HexToBytes(const QString& text, QByteArray* bytes) {
    // Rejecting an odd length here keeps i + 1 inside the text.
    if (text.size() % 2 != 0) return false;
    QByteArray result;
    result.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int high = common::HexDigitValue(text.at(i).unicode());
        const int low = common::HexDigitValue(text.at(i + 1).unicode());
        if (high < 0 || low < 0) return false;
        // For example, the digits "A" and "f" give 10 * 16 + 15 = 175, the byte 0xAF.
        result.append(char(high * 16 + low));
    }
    *bytes = std::move(result);
    return true;
}

}  // namespace settings
