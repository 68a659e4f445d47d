// Chat text through the two markup strippers: TagStrip (each Skype message body) and
// MarkupStrip (every text just before a voice speaks it).

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "sources/skype/SkypeDB.h"
#include "speech/SpBase.h"

namespace {

// CR LF pairs go first, left to right; then each "<" with everything up to the nearest ">"
// after it, line breaks included. A "<" that no ">" follows stays with the rest of the text.
QString TagStripModel(const QString& text) {
    QString joined;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            ++i;
            continue;
        }
        joined += text.at(i);
    }
    const qsizetype lastClose = joined.lastIndexOf(u'>');
    QString out;
    bool inTag = false;
    for (qsizetype i = 0; i < joined.size(); ++i) {
        const QChar c = joined.at(i);
        if (!inTag && c == u'<' && i < lastClose) {
            inTag = true;
        } else if (inTag && c == u'>') {
            inTag = false;
        } else if (!inTag) {
            out += c;
        }
    }
    return out;
}

// Each "<" drops everything up to and including the next ">", or the rest of the text.
QString MarkupStripModel(const QString& text) {
    QString out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'<', pos);
        if (open < 0) {
            out += QStringView(text).mid(pos);
            return out;
        }
        out += QStringView(text).mid(pos, open - pos);
        const qsizetype close = text.indexOf(u'>', open + 1);
        if (close < 0) return out;
        pos = close + 1;
    }
}

// A chat message is a few kilobytes at most; even a hostile one must not hold the UI thread.
constexpr auto kTimeBound = std::chrono::milliseconds(100);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::TextOf(data, size);

    const auto start = fuzz::ThreadTime();
    const QString tagged = sources::skype::TagStrip(text);
    auto spent = fuzz::ThreadTime() - start;
    if (spent >= kTimeBound) {
        // Once more before calling it a fault: the sanitizers now and then stretch one call.
        const auto again = fuzz::ThreadTime();
        sources::skype::TagStrip(text);
        spent = fuzz::ThreadTime() - again;
    }
    fuzz::Require(spent < kTimeBound, "TagStrip finishes within 100 ms", [&] {
        return QStringLiteral("%1 ms for %2 units")
            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count())
            .arg(text.size());
    });
    fuzz::Require(tagged == TagStripModel(text), "TagStrip removes CR LF pairs, then tags", [&] {
        return fuzz::Escaped(text) + QStringLiteral("\n  gave ") + fuzz::Escaped(tagged) +
               QStringLiteral("\n  model ") + fuzz::Escaped(TagStripModel(text));
    });
    const qsizetype open = tagged.indexOf(u'<');
    fuzz::Require(open < 0 || tagged.indexOf(u'>', open) < 0, "no tag is left after TagStrip");

    const QString stripped = speech::MarkupStrip(text);
    fuzz::Require(stripped == MarkupStripModel(text), "MarkupStrip drops every tag", [&] {
        return fuzz::Escaped(text) + QStringLiteral("\n  gave ") + fuzz::Escaped(stripped);
    });
    fuzz::Require(!stripped.contains(u'<'), "no \"<\" survives MarkupStrip");
    fuzz::Require(speech::MarkupStrip(stripped) == stripped, "MarkupStrip is idempotent");
    return 0;
}
