#include "platform/MachineId.h"

#include <QFile>

namespace platform {

namespace {
std::optional<QStringList>& Files() {
    static std::optional<QStringList> files;
    return files;
}
}  // namespace

QByteArray MachineId() {
    const QStringList files = Files().value_or(
        QStringList{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray id = file.read(4096).trimmed();
        if (!id.isEmpty()) return id;
    }
    return QByteArray();
}

void SetMachineIdFilesForTest(std::optional<QStringList> files) {
    Files() = std::move(files);
}

}  // namespace platform
