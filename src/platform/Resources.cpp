/*
 * Loads PNG pictures from the program's Qt resources and pads the build's version string to four
 * dot-separated parts.
 */
#include "platform/Resources.h"

#include <QStringList>

namespace platform {

bool BitmapLoadResource(QImage& bitmap, const QString& resName) {
    QImage loaded;
    if (resName.isEmpty() || !loaded.load(QStringLiteral(":/res/%1.png").arg(resName), "PNG")) {
        return false;
    }
    bitmap = loaded.convertToFormat(QImage::Format_ARGB32);
    return true;
}

QString AppVersion() {
#ifdef KOEMORI_VERSION
    const QString version = QStringLiteral(KOEMORI_VERSION);
#else
    const QString version;
#endif
    QStringList parts = version.split(u'.', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QString();
    while (parts.size() < 4) parts.append(QStringLiteral("0"));
    return parts.mid(0, 4).join(u'.');
}

}  // namespace platform
