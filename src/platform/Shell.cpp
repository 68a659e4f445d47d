#include "platform/Shell.h"

#include "platform/Launch.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <memory>
#include <stdexcept>

// GIO names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

namespace platform {

namespace {

[[noreturn]] void Fail(const QString& path, const QString& why) {
    throw std::runtime_error(
        QStringLiteral("Cannot start shortcut %1: %2").arg(path, why).toStdString());
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

bool XdgOpen(const QUrl& url) {
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !xdgOpen.isEmpty() && StartDetached(xdgOpen, {QString::fromUtf8(url.toEncoded())});
}

void ShellRun(const QString& path) {
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable()) {
        StartDetached(info.absoluteFilePath(), {}, info.absolutePath());
        return;
    }
    // A Windows program reaches Wine through the desktop's file types, which xdg-open reads.
    // Without xdg-open no handler that Qt could fall back on (a browser, kde-open, gio open
    // under another name) would start a program file either.
    if (!XdgOpen(QUrl::fromLocalFile(info.absoluteFilePath()))) {
        qWarning("Cannot start %s: xdg-open is missing or did not start",
                 qUtf8Printable(info.absoluteFilePath()));
    }
}

void ShellLinkRun(const QString& linkPath) {
    // GIO reads the entry as the desktop does: the Exec quoting and its escapes (Wine writes
    // the blank of "Start Menu" as an escaped blank), field codes, and the Path folder.
    if (!QFileInfo(linkPath).isFile()) Fail(linkPath, QStringLiteral("there is no such file"));
    const std::unique_ptr<GDesktopAppInfo, GObjectUnref> info(
        g_desktop_app_info_new_from_filename(QFile::encodeName(linkPath).constData()));
    if (!info) {
        Fail(linkPath, QStringLiteral("it is not an application entry whose program is here"));
    }
    const char* exec = g_app_info_get_commandline(G_APP_INFO(info.get()));
    if (!exec || !*exec) Fail(linkPath, QStringLiteral("the entry names no command"));
    // As with a shortcut, the start itself is not checked. GIO passes on only stdin, stdout
    // and stderr.
    GError* error = nullptr;
    g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error);
    if (error) g_error_free(error);
}

}  // namespace platform
