#pragma once

#include <QByteArray>
#include <QStringList>

namespace platform {

// The identity of this machine: the content of /etc/machine-id, else of
// /var/lib/dbus/machine-id, trimmed. Empty when neither can be read or both are empty.
QByteArray MachineId();

}  // namespace platform
