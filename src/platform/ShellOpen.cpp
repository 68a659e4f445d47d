#include <QDesktopServices>
#include <QUrl>

#include "platform/Shell.h"

namespace platform {

void ShellOpen(const QString& target) {
    // Qt would start the same xdg-open, but passing on every descriptor of ours; it is left to
    // Qt (a browser, the desktop's own opener) only where xdg-open is missing.
    const QUrl url = QUrl::fromUserInput(target);
    if (!XdgOpen(url)) QDesktopServices::openUrl(url);
}

}  // namespace platform
