#include "settings/IniFile.h"

#include "common/TextUtil.h"
#include "settings/HexDigit.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <limits>
#include <vector>

namespace settings {

namespace {

enum class Encoding { Utf8, Utf16LE, Utf16BE };

// One line of the file. Lines the write does not touch go back byte for byte, so text that is
// not valid in the file's encoding (or a stray NUL) survives every write.
struct Line {
    QByteArray raw;  // the encoded line without its break
    QByteArray eol;  // the encoded line break; empty for a last line without one
    QString text;    // raw decoded, for matching
};

// The file as a list of lines, with what is needed to write it back unchanged.
struct Document {
    Encoding encoding = Encoding::Utf8;
    QByteArray bom;
    std::vector<Line> lines;
    QByteArray tail;  // a last odd byte of a UTF-16 file
};

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Parsed {
    LineKind kind = LineKind::Other;
    QString name;  // section or key name, trimmed
    bool hasValue = false;
    QString value;  // the raw text after "=" (a key line only)
};

int UnitSize(Encoding encoding) {
    return encoding == Encoding::Utf8 ? 1 : 2;
}

char16_t UnitAt(const QByteArray& bytes, qsizetype pos, Encoding encoding) {
    const auto b0 = static_cast<unsigned char>(bytes.at(pos));
    if (encoding == Encoding::Utf8) return b0;
    const auto b1 = static_cast<unsigned char>(bytes.at(pos + 1));
    return encoding == Encoding::Utf16LE ? char16_t(b0 | (b1 << 8)) : char16_t((b0 << 8) | b1);
}

QString Decode(const QByteArray& raw, Encoding encoding) {
    if (encoding == Encoding::Utf8) return QString::fromUtf8(raw);
    // Code units are copied as they are, lone surrogates included.
    QString text(raw.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(UnitAt(raw, i * 2, encoding));
    return text;
}

QByteArray Encode(const QString& text, Encoding encoding) {
    if (encoding == Encoding::Utf8) return text.toUtf8();
    QByteArray raw(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        const char hi = char(u >> 8);
        const char lo = char(u & 0xFF);
        raw[i * 2] = encoding == Encoding::Utf16LE ? lo : hi;
        raw[i * 2 + 1] = encoding == Encoding::Utf16LE ? hi : lo;
    }
    return raw;
}

Document Split(const QByteArray& bytes) {
    Document doc;
    qsizetype pos = 0;
    if (bytes.startsWith("\xFF\xFE")) {
        doc.encoding = Encoding::Utf16LE;
        pos = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        doc.encoding = Encoding::Utf16BE;
        pos = 2;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        pos = 3;
    }
    doc.bom = bytes.left(pos);
    const int unit = UnitSize(doc.encoding);
    const qsizetype end = bytes.size() - (bytes.size() - pos) % unit;
    doc.tail = bytes.mid(end);
    qsizetype start = pos;
    while (pos < end) {
        const char16_t c = UnitAt(bytes, pos, doc.encoding);
        if (c != u'\r' && c != u'\n') {
            pos += unit;
            continue;
        }
        qsizetype breakEnd = pos + unit;
        if (c == u'\r' && breakEnd < end && UnitAt(bytes, breakEnd, doc.encoding) == u'\n') {
            breakEnd += unit;
        }
        Line line;
        line.raw = bytes.mid(start, pos - start);
        line.eol = bytes.mid(pos, breakEnd - pos);
        doc.lines.push_back(std::move(line));
        pos = start = breakEnd;
    }
    if (start < end) doc.lines.push_back(Line{bytes.mid(start, end - start), {}, {}});
    for (Line& line : doc.lines) line.text = Decode(line.raw, doc.encoding);
    return doc;
}

QByteArray Join(const Document& doc) {
    QByteArray bytes = doc.bom;
    for (const Line& line : doc.lines) bytes += line.raw + line.eol;
    return bytes + doc.tail;
}

Parsed Parse(const QString& text) {
    Parsed p;
    const QString t = common::Trim(text);
    if (t.isEmpty()) {
        p.kind = LineKind::Blank;
        return p;
    }
    if (t.startsWith(u';')) {
        p.kind = LineKind::Comment;
        return p;
    }
    // A "[" line without a closing "]" is no header; it is read like any other line.
    if (t.startsWith(u'[')) {
        const qsizetype close = t.lastIndexOf(u']');
        if (close > 0) {
            p.kind = LineKind::Section;
            p.name = common::Trim(t.mid(1, close - 1));
            return p;
        }
    }
    p.kind = LineKind::Key;
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0) {
        p.name = t;  // a key without a value: reads give the default, writes give it one
        return p;
    }
    p.name = common::Trim(t.left(eq));
    p.hasValue = true;
    p.value = t.mid(eq + 1);
    return p;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a section and a key stand in the document; -1 where absent.
struct Location {
    qsizetype header = -1;    // the section's header line
    qsizetype lastLine = -1;  // the last non-blank line of the section (header included)
    qsizetype key = -1;       // the key's line
    Parsed keyLine;
};

// The first section of that name holds the key; later duplicates are never consulted. The
// names asked for are trimmed as the file's names are, or "Voice " would never find itself.
Location Find(const Document& doc, const QString& sectionName, const QString& keyName) {
    const QString section = common::Trim(sectionName);
    const QString key = common::Trim(keyName);
    Location loc;
    for (qsizetype i = 0; i < qsizetype(doc.lines.size()); ++i) {
        const Parsed p = Parse(doc.lines[size_t(i)].text);
        if (loc.header < 0) {
            if (p.kind == LineKind::Section && SameName(p.name, section)) {
                loc.header = loc.lastLine = i;
            }
            continue;
        }
        if (p.kind == LineKind::Section) break;
        if (p.kind != LineKind::Blank) loc.lastLine = i;
        if (p.kind == LineKind::Key && loc.key < 0 && SameName(p.name, key)) {
            loc.key = i;
            loc.keyLine = p;
        }
    }
    return loc;
}

struct Loaded {
    bool readable = false;  // false when the file is missing or cannot be opened
    Document doc;
};

Loaded Load(const QString& fileName) {
    Loaded result;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return result;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return result;
    result.readable = true;
    result.doc = Split(bytes);
    return result;
}

bool ParseHex(QStringView digits, int* value) {
    if (digits.isEmpty()) return false;
    quint64 n = 0;
    for (const QChar c : digits) {
        const int d = HexDigitValue(c.unicode());
        if (d < 0) return false;
        n = n * 16 + quint64(d);
        if (n > 0xFFFFFFFFu) return false;
    }
    // Eight digits cover the whole 32 bits: "$FFFFFFFF" is -1.
    *value = static_cast<int>(static_cast<quint32>(n));
    return true;
}

bool ParseDecimal(QStringView text, int* value) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) return false;
    qint64 n = 0;
    for (const QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9') return false;
        n = n * 10 + (c.unicode() - u'0');
        if (n > qint64(std::numeric_limits<int>::max()) + 1) return false;
    }
    if (negative) n = -n;
    if (n > std::numeric_limits<int>::max()) return false;
    *value = static_cast<int>(n);
    return true;
}

// A line break inside a name or value would start a line of its own and could forge keys or
// sections; it is written as a blank instead.
QString OneLine(QString text) {
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

}  // namespace

IniWriteError::IniWriteError(const QString& fileName, const QString& reason)
    : std::runtime_error(
          QStringLiteral("Cannot write \"%1\": %2").arg(fileName, reason).toStdString()),
      FFileName(fileName) {}

IniFile::IniFile(QString fileName) : FFileName(std::move(fileName)) {}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const Loaded loaded = Load(FFileName);
    if (!loaded.readable) return def;
    const Location loc = Find(loaded.doc, section, key);
    if (loc.key < 0 || !loc.keyLine.hasValue) return def;
    QString value = common::Trim(loc.keyLine.value);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.mid(1, value.size() - 2);
    }
    value.truncate(MaxValueLength);
    return value;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    int value = 0;
    return IniParseInteger(ReadString(section, key, QString()), &value) ? value : def;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Loaded loaded = Load(FFileName);
    if (!loaded.readable && QFileInfo::exists(FFileName)) {
        // Writing a fresh file over one we cannot read would lose its content.
        throw IniWriteError(FFileName, QStringLiteral("the file cannot be read"));
    }
    Document& doc = loaded.doc;
    const QString sectionName = common::Trim(OneLine(section));
    const QString keyName = common::Trim(OneLine(key));
    const QString text = OneLine(value);

    QByteArray eol = Encode(QStringLiteral("\r\n"), doc.encoding);
    for (const Line& line : doc.lines) {
        if (!line.eol.isEmpty()) {
            eol = line.eol;
            break;
        }
    }
    auto makeLine = [&](const QString& lineText) {
        return Line{Encode(lineText, doc.encoding), eol, lineText};
    };
    // A line is added after `at`; that line needs a break of its own first.
    auto insertAfter = [&](qsizetype at, const QString& lineText) {
        Line added = makeLine(lineText);
        if (at >= 0 && doc.lines[size_t(at)].eol.isEmpty()) {
            doc.lines[size_t(at)].eol = eol;
            added.eol.clear();
        }
        doc.lines.insert(doc.lines.begin() + (at + 1), std::move(added));
    };

    const Location loc = Find(doc, sectionName, keyName);
    if (loc.key >= 0) {
        Line& line = doc.lines[size_t(loc.key)];
        line.text = loc.keyLine.name + u'=' + text;
        line.raw = Encode(line.text, doc.encoding);
    } else if (loc.header >= 0) {
        insertAfter(loc.lastLine, keyName + u'=' + text);
    } else {
        qsizetype last = qsizetype(doc.lines.size()) - 1;
        if (last >= 0 && Parse(doc.lines[size_t(last)].text).kind != LineKind::Blank) {
            insertAfter(last, QString());
            ++last;
        }
        insertAfter(last, u'[' + sectionName + u']');
        insertAfter(last + 1, keyName + u'=' + text);
    }

    QSaveFile file(FFileName);
    // A writable Setup.ini in a folder we may not create files in is still written.
    file.setDirectWriteFallback(true);
    // Unbuffered, so a short write (a full disk, a size limit) shows here and the temporary
    // file is dropped; through Qt's write buffer it could be committed cut short.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw IniWriteError(FFileName, file.errorString());
    }
    const QByteArray bytes = Join(doc);
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        throw IniWriteError(FFileName, written < 0 ? file.errorString()
                                                   : QStringLiteral("only part of it was written"));
    }
    if (!file.commit()) throw IniWriteError(FFileName, file.errorString());
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniParseInteger(const QString& text, int* value) {
    if (text.size() > 2 && text.at(0) == u'0' && (text.at(1) == u'x' || text.at(1) == u'X')) {
        return ParseHex(QStringView(text).mid(2), value);
    }
    if (text.startsWith(u'$')) return ParseHex(QStringView(text).mid(1), value);
    return ParseDecimal(text, value);
}

}  // namespace settings
