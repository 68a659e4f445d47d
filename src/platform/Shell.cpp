#include "platform/Shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <stdexcept>

namespace platform {

namespace {

[[noreturn]] void Fail(const QString& path, const QString& why) {
    throw std::runtime_error(
        QStringLiteral("Cannot start shortcut %1: %2").arg(path, why).toStdString());
}

// Splits an Exec value into words by the desktop entry quoting rules: double quotes group,
// a backslash escapes the next character inside quotes; field codes (%f, %U, ...) are
// dropped and "%%" is a percent sign.
QStringList SplitExec(const QString& exec) {
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size()) {
                word += exec.at(++i);
            } else {
                word += c;
            }
        } else if (c == u'"') {
            quoted = true;
            inWord = true;
        } else if (c == u' ' || c == u'\t') {
            if (inWord) words.append(word);
            word.clear();
            inWord = false;
        } else if (c == u'%' && i + 1 < exec.size()) {
            const QChar code = exec.at(++i);
            if (code == u'%') word += code;
            inWord = inWord || code == u'%';
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.append(word);
    return words;
}

// Unescapes a desktop entry string value (\s, \n, \t, \r, \\).
QString Unescape(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        out += n == u's'   ? QChar(u' ')
               : n == u'n' ? QChar(u'\n')
               : n == u't' ? QChar(u'\t')
               : n == u'r' ? QChar(u'\r')
                           : n;
    }
    return out;
}

}  // namespace

DesktopEntry ReadDesktopEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) Fail(path, file.errorString());
    const QString text = QString::fromUtf8(file.readAll());
    bool inEntry = false;
    QString exec;
    DesktopEntry entry;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = Unescape(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("Exec")) exec = value;
        if (key == QLatin1String("Path")) entry.workingFolder = value;
    }
    const QStringList words = SplitExec(exec);
    if (words.isEmpty()) Fail(path, QStringLiteral("the entry names no command"));
    entry.program = words.first();
    entry.arguments = words.mid(1);
    return entry;
}

void ShellOpen(const QString& target) {
    const QUrl url = QUrl::fromUserInput(target);
    QDesktopServices::openUrl(url);
}

void ShellRun(const QString& path) {
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable()) {
        QProcess::startDetached(info.absoluteFilePath(), {}, info.absolutePath());
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
    }
}

void ShellLinkRun(const QString& linkPath) {
    const DesktopEntry entry = ReadDesktopEntry(linkPath);
    QProcess::startDetached(entry.program, entry.arguments, entry.workingFolder);
}

}  // namespace platform
