#include "settings/IniFile.h"

namespace settings {

IniWriteError::IniWriteError(const QString& fileName, const QString& reason)
    : std::runtime_error(
          QStringLiteral("Cannot write \"%1\": %2").arg(fileName, reason).toStdString()),
      FFileName(fileName) {}

IniFile::IniFile(QString fileName) : FFileName(std::move(fileName)) {}

QString IniFile::ReadString(const QString&, const QString&, const QString& def) const {
    return def;
}
int IniFile::ReadInteger(const QString&, const QString&, int def) const {
    return def;
}
bool IniFile::ReadBool(const QString&, const QString&, bool def) const {
    return def;
}
void IniFile::WriteString(const QString&, const QString&, const QString&) {}
void IniFile::WriteInteger(const QString&, const QString&, int) {}
void IniFile::WriteBool(const QString&, const QString&, bool) {}
bool IniParseInteger(const QString&, int*) {
    return false;
}

}  // namespace settings
