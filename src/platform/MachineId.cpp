/*
 * Reads this machine's identity from the first file that opens and holds non-blank text; the
 * environment object may replace the two default paths.
 */
#include "platform/MachineId.h"

#include <QFile>

#include "platform/Environment.h"

namespace platform {

QByteArray MachineId() {
    const QStringList files = CurrentEnvironment()->MachineIdFiles.value_or(
        QStringList{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        // Only 4096 bytes are read; blank content falls through to the next file.
        const QByteArray id = file.read(4096).trimmed();
        if (!id.isEmpty()) return id;
    }
    return QByteArray();
}

}  // namespace platform
