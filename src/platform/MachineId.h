#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace platform {

// The identity of this machine: the content of /etc/machine-id, else of
// /var/lib/dbus/machine-id, trimmed. Empty when neither can be read or both are empty.
QByteArray MachineId();

// Tests only: read these files instead (nullopt restores the real ones).
void SetMachineIdFilesForTest(std::optional<QStringList> files);

}  // namespace platform
