// Setup.ini and SkypeContact.ini: parse a file, write one key, read again. The written value
// reads back, every other key reads as before, and the byte-order mark and the encoding stay.
// The input's first line holds the writes, "section TAB key TAB value", with \n, \r, \t and \\
// escapes; several writes (more triples on the line) are made as one update. The rest of the
// input is the file; an input without a line break writes to a missing file.

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "common/IniFile.h"

namespace {

using Pair = std::pair<QString, QString>;

// A value as a read returns it: trimmed, one pair of enclosing quotes removed, cut short.
QString AsRead(const QString& value) {
    QString v = fuzz::Trim(value);
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    v.truncate(common::IniFile::kMaxValueLength);
    return v;
}

// A line break cannot stand inside a line of the file; the writer puts a blank there.
QString OneLine(QString text) {
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// Lone surrogates cannot be written in UTF-8.
QString Encodable(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            text[i] = QChar(0xFFFD);
    }
    return text;
}

QString DecodeFile(const QByteArray& bytes) {
    const bool le = bytes.startsWith("\xFF\xFE");
    if (!le && !bytes.startsWith("\xFE\xFF")) return QString::fromUtf8(bytes);
    QString text;
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes.at(i));
        const auto b = static_cast<unsigned char>(bytes.at(i + 1));
        text += QChar(char16_t(le ? a | (b << 8) : (a << 8) | b));
    }
    return text;
}

// Names the file might hold, paired with the section they stand in and with the written
// section; generous on purpose, since a pair that is no key reads as the default before and
// after alike.
std::vector<Pair> Candidates(const QString& text, const std::vector<Pair>& written) {
    constexpr size_t kMaxPairs = 32;
    std::set<Pair> pairs(written.begin(), written.end());
    QString section;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size() && pairs.size() < kMaxPairs; ++i) {
        if (i < text.size() && text.at(i) != u'\r' && text.at(i) != u'\n') continue;
        const QString line = fuzz::Trim(text.mid(start, i - start));
        start = i + 1;
        const qsizetype close = line.lastIndexOf(u']');
        if (line.startsWith(u'[') && close > 0) {
            section = fuzz::Trim(line.mid(1, close - 1));
            pairs.insert({section, written.front().second});
            continue;
        }
        const QString key = fuzz::Trim(line.left(line.indexOf(u'=')));
        pairs.insert({section, key});
        pairs.insert({written.front().first, key});
    }
    return {pairs.begin(), pairs.end()};
}

std::vector<QString> ReadAll(const QString& path, const std::vector<Pair>& pairs) {
    const common::IniFile ini(path);
    std::vector<QString> values;
    for (const Pair& p : pairs)
        values.push_back(ini.ReadString(p.first, p.second, QStringLiteral("\x01")));
    return values;
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ValidUtf8(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

bool SameName(const QString& a, const QString& b) {
    return fuzz::Trim(a).compare(fuzz::Trim(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype eol = input.indexOf('\n');
    const bool exists = eol >= 0;
    const QByteArray before = exists ? input.mid(eol + 1) : QByteArray();
    const QStringList op = fuzz::TextOf(input.left(eol < 0 ? input.size() : eol)).split(u'\t');
    const bool utf16 = before.startsWith("\xFF\xFE") || before.startsWith("\xFE\xFF");
    auto field = [&](qsizetype i) {
        const QString text = fuzz::Unescaped(op.value(i));
        return utf16 ? text : Encodable(text);
    };
    struct Write {
        QString section, key, value;
        Pair pair;  // as it lands in the file: a line break inside a line becomes a blank
    };
    constexpr qsizetype kMaxWrites = 8;
    std::vector<Write> writes;
    for (qsizetype i = 0; i == 0 || (i < op.size() && i < 3 * kMaxWrites); i += 3) {
        writes.push_back(
            {field(i), field(i + 1), field(i + 2), {OneLine(field(i)), OneLine(field(i + 1))}});
    }

    const QString path = fuzz::ScratchFolder() + QStringLiteral("/Setup.ini");
    QFile::remove(path);
    if (exists) {
        QFile file(path);
        fuzz::Require(file.open(QIODevice::WriteOnly) && file.write(before) == before.size(),
                      "the file can be laid out");
    }

    // A key name that is itself a line of another kind forges that line ("a=b" sets key a,
    // "[s]" starts a section), as the profile functions do; such names must only not crash.
    bool soundKeys = true;
    std::vector<Pair> written;
    for (const Write& w : writes) {
        const QString keyName = fuzz::Trim(w.pair.second);
        soundKeys = soundKeys && !keyName.contains(u'=') && !keyName.startsWith(u'[') &&
                    !keyName.startsWith(u';');
        written.push_back(w.pair);
    }
    // What a pair reads after the writes: the last value written to it, or nothing.
    auto writtenValue = [&](const Pair& p) -> const Write* {
        const Write* last = nullptr;
        for (const Write& w : writes) {
            if (SameName(p.first, w.pair.first) && SameName(p.second, w.pair.second)) last = &w;
        }
        return last;
    };
    const std::vector<Pair> pairs = Candidates(DecodeFile(before), written);
    const std::vector<QString> old = ReadAll(path, pairs);

    common::IniFile ini(path);
    const bool update = writes.size() > 1;
    if (update) ini.BeginUpdate();
    for (const Write& w : writes) ini.WriteString(w.section, w.key, w.value);
    if (update) {
        // Held writes are already what the object reads, whether or not the file exists yet.
        for (const Write& w : writes) {
            const QString got = ini.ReadString(w.pair.first, w.pair.second, QStringLiteral("\x01"));
            fuzz::Require(!soundKeys || got == AsRead(OneLine(writtenValue(w.pair)->value)),
                          "a held write reads back from its object", [&] {
                              return fuzz::Escaped(w.pair.first) + u'/' +
                                     fuzz::Escaped(w.pair.second) + QStringLiteral(": ") +
                                     fuzz::Escaped(got);
                          });
        }
        ini.EndUpdate();
    }
    const QByteArray after = ReadBytes(path);
    const std::vector<QString> now = ReadAll(path, pairs);

    for (size_t i = 0; i < pairs.size() && soundKeys; ++i) {
        const QString detail = fuzz::Escaped(pairs[i].first) + u'/' +
                               fuzz::Escaped(pairs[i].second) + QStringLiteral(": ") +
                               fuzz::Escaped(old[i]) + QStringLiteral(" -> ") +
                               fuzz::Escaped(now[i]);
        if (const Write* w = writtenValue(pairs[i])) {
            fuzz::Require(now[i] == AsRead(OneLine(w->value)), "the written value reads back",
                          [&] { return detail; });
        } else {
            fuzz::Require(now[i] == old[i], "every other key reads as before",
                          [&] { return detail; });
        }
    }

    for (const char* bom : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        fuzz::Require(before.startsWith(bom) == after.startsWith(bom) || !exists,
                      "the byte-order mark stays");
    }
    if (utf16) {
        fuzz::Require(after.size() % 2 == before.size() % 2, "a UTF-16 file stays UTF-16");
    } else if (ValidUtf8(before)) {
        fuzz::Require(ValidUtf8(after), "a UTF-8 file stays UTF-8");
    }
    if (!exists) {
        fuzz::Require(!after.startsWith("\xEF\xBB\xBF") && !after.startsWith("\xFF\xFE") &&
                          !after.startsWith("\xFE\xFF") && ValidUtf8(after),
                      "a new file is UTF-8");
    }
    return 0;
}
