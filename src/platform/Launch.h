#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace platform {

// Every program this program starts gets only its standard input, output and error. Qt's
// QProcess (6.4) and a plain fork pass on every descriptor not marked close-on-exec, and a
// program under Wine passes them on to the wineserver and Wine's services, which outlive it: a
// file, socket or pipe of ours would stay open there for the rest of the session.
//
// Sets process up so that its child marks every descriptor above 2 close-on-exec before it
// runs the program (the ones Qt itself uses to learn of a failed start stay open until then).
void KeepDescriptorsFromChild(QProcess& process);

// Starts program detached (it outlives this one) in folder, with only stdin, stdout and stderr
// passed on; false when it could not be started.
bool StartDetached(const QString& program, const QStringList& arguments,
                   const QString& folder = QString());

}  // namespace platform
