#pragma once

#include <QImage>
#include <QString>

namespace platform {

// Loads the picture resource ResName (a PNG in the program's resources, ":/res/NAME.png").
// False, with the picture left as it was, when there is no such resource or it cannot be
// decoded.
bool BitmapLoadResource(QImage& bitmap, const QString& resName);

// The program's version as four numbers "a.b.c.d"; empty when the build carries none.
QString AppVersion();

}  // namespace platform
