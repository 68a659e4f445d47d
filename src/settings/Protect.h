#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

namespace settings {

// Protection failed (no machine identity, or the crypto library could not start).
class ProtectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key the program has always protected the Bouyomi-chan path with: 64 ASCII letters and
// digits. It is only the default of the setting PathProtectKey() (Setup.h).
QString DefaultPathProtectKey();

// Protects Plain for this machine, with Key as description and entropy. The result is upper-
// case hexadecimal text, different each time. Throws ProtectError.
QString ProtectText(const QString& plain, const QString& key);

// The text of a protected value; def when value is empty; the empty string when the value
// cannot be decoded here (damaged, cut short, another machine or key, not hexadecimal).
// Never throws.
QString UnprotectText(const QString& value, const QString& key, const QString& def);

// The steps under the two above. Without machineScope the value is bound to this user too.
QString DataProtect(const QString& plain, const QString& description,
                    const std::optional<QString>& entropy, bool machineScope);
bool DataUnprotect(const QString& value, const std::optional<QString>& entropy, QString* text,
                   QString* description);

// Two upper-case digits per byte, no separators.
QString BytesToHex(const QByteArray& bytes);
// Pairs of hexadecimal digits of either case. False (and no bytes) when any pair is not
// hexadecimal or a digit is left over: a value cut by one digit is damaged, and reading its
// last digit as a byte of its own would still decode whenever that byte happened to be 00.
bool HexToBytes(const QString& text, QByteArray* bytes);

}  // namespace settings
