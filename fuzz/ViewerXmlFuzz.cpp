// The viewers' settings files: an account's settings_per_account.xml (IMLogPathGet) and the
// newest user_settings/settings*.xml (UseDisplayNamesGet), both made of the input.
//
// An input "{{N}}head\0body\0tail" stands for head, body repeated N times (N up to 2,000,000),
// then tail, so that huge and deeply nested documents fit in a small input.
//
// Properties: a document that is not well-formed, too large or nested too deeply gives the
// defaults (no path, display names on); entities never expand beyond a small multiple of the
// document; each reading costs bounded time; reading a small document twice gives the same.

#include <QDir>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/Folders.h"
#include "sources/textchat/ViewerDiscovery.h"

namespace {

constexpr qint64 kMaxFileSize = 8LL * 1024 * 1024;
constexpr int kMaxDepth = 64;
constexpr int kMaxElements = 100000;
constexpr auto kReadTime = std::chrono::seconds(3);

QByteArray Expanded(const QByteArray& input) {
    if (!input.startsWith("{{")) return input;
    const qsizetype close = input.indexOf("}}");
    const QList<QByteArray> parts = input.mid(close + 2).split('\0');
    bool ok = false;
    const long long n = input.mid(2, close - 2).toLongLong(&ok);
    if (close < 0 || !ok || n < 0 || n > 2000000 || parts.size() != 3) return input;
    if (parts[1].size() * n > 3 * kMaxFileSize) return input;
    return parts[0] + parts[1].repeated(qsizetype(n)) + parts[2];
}

// Well-formed and within the depth and size a settings file has, as a streaming reader sees it.
bool Acceptable(const QByteArray& bytes) {
    if (bytes.size() > kMaxFileSize) return false;
    QXmlStreamReader reader(bytes);
    int depth = 0;
    int elements = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement &&
            (++depth > kMaxDepth || ++elements > kMaxElements)) {
            return false;
        }
        if (token == QXmlStreamReader::EndElement) --depth;
    }
    return !reader.hasError();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    fuzz::Require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
                  "the settings file can be laid out");
}

template <typename Read>
auto Timed(const char* what, Read read) {
    const auto started = fuzz::ThreadTime();
    auto result = read();
    const auto spent = fuzz::ThreadTime() - started;
    fuzz::Require(spent < kReadTime, what, [&] {
        return QString::number(std::chrono::duration<double>(spent).count()) + QStringLiteral(" s");
    });
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::Machine()->AppDataPath = fuzz::ScratchFolder();
        return true;
    }();
    (void)ready;
    const QByteArray bytes =
        Expanded(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString viewer = sources::textchat::ViewerFolders[0].Folder;
    const QString root = fuzz::ScratchFolder() + u'/' + viewer;
    WriteFile(root + QStringLiteral("/anna_example/settings_per_account.xml"), bytes);
    WriteFile(root + QStringLiteral("/user_settings/settings.xml"), bytes);

    const QString path = Timed("the account's settings read in bounded time", [&] {
        return sources::textchat::IMLogPathGet(viewer, QStringLiteral("anna_example"));
    });
    const bool names = Timed("the viewer's settings read in bounded time",
                             [&] { return sources::textchat::UseDisplayNamesGet(viewer); });

    if (!Acceptable(bytes)) {
        fuzz::Require(path.isEmpty(), "a refused document gives no log path",
                      [&] { return fuzz::Escaped(path); });
        fuzz::Require(names, "a refused document leaves display names on");
    }
    // The text of one element, entities and all, cannot be much more than the document.
    fuzz::Require(path.size() <= 4 * bytes.size() + 4096, "entities never blow up", [&] {
        return QString::number(path.size()) + QStringLiteral(" code units from ") +
               QString::number(bytes.size()) + QStringLiteral(" bytes");
    });
    // Reading again costs as much as the first reading; only small documents are read twice.
    fuzz::Require(bytes.size() > 65536 || (sources::textchat::IMLogPathGet(
                                               viewer, QStringLiteral("anna_example")) == path &&
                                           sources::textchat::UseDisplayNamesGet(viewer) == names),
                  "reading again gives the same");
    return 0;
}
