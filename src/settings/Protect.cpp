#include "settings/Protect.h"

namespace settings {

QString DefaultPathProtectKey() {
    return QStringLiteral("C5vlrW5Y9qYZgjeoZJHaH008qvwOFCIshYNJSwUBGLWHJNR1S9BTxp7UBA2EWaKS");
}
QString ProtectText(const QString&, const QString&) {
    throw ProtectError("not yet");
}
QString UnprotectText(const QString& value, const QString&, const QString& def) {
    return value.isEmpty() ? def : QString();
}
QString DataProtect(const QString&, const QString&, const std::optional<QString>&, bool) {
    throw ProtectError("not yet");
}
bool DataUnprotect(const QString&, const std::optional<QString>&, QString*, QString*) {
    return false;
}
QString BytesToHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}
bool HexToBytes(const QString&, QByteArray*) {
    return false;
}

}  // namespace settings
