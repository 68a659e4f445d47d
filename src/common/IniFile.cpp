#include "common/IniFile.h"

#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <limits>
#include <optional>
#include <vector>

#include "common/HexDigit.h"
#include "common/SafeFile.h"
#include "common/TextUtil.h"

namespace common {

namespace {

enum class Encoding { Utf8, Utf16LE, Utf16BE };

// One line of the file: a range of the bytes read, or bytes of its own once a write has
// changed it. Lines a write does not touch go back byte for byte, so text that is not valid
// in the file's encoding (or a stray NUL) survives every write.
struct LineRef {
    qsizetype start = 0;  // raw bytes in Document::bytes (when owned < 0)
    qsizetype length = 0;
    int eolLength = 0;  // the encoded line break after it; 0 for a last line without one
    int owned = -1;     // index into Document::owned, for a line a write made or changed
};

struct OwnedLine {
    QByteArray raw;
    QByteArray eol;
};

enum class LineKind { Blank, Comment, Section, Key };

struct Parsed {
    LineKind kind = LineKind::Key;
    QString name;  // section or key name, trimmed
    bool hasValue = false;
    QString value;  // the raw text after "=" (a key line only)
};

int UnitSize(Encoding encoding) {
    return encoding == Encoding::Utf8 ? 1 : 2;
}

char16_t UnitAt(const char* bytes, qsizetype pos, Encoding encoding) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (encoding == Encoding::Utf8) return b0;
    const auto b1 = static_cast<unsigned char>(bytes[pos + 1]);
    return encoding == Encoding::Utf16LE ? char16_t(b0 | (b1 << 8)) : char16_t((b0 << 8) | b1);
}

QString Decode(QByteArrayView raw, Encoding encoding) {
    if (encoding == Encoding::Utf8) {
        // fromUtf8 would take a leading EF BB BF for a byte-order mark and drop it, but only
        // the file's first bytes are one (set aside by Load); at the start of a line it is text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(raw);
    }
    // Code units are copied as they are, lone surrogates included.
    QString text(raw.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        text[i] = QChar(UnitAt(raw.data(), i * 2, encoding));
    }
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

// Names match as QString::compare with Qt::CaseInsensitive matches them (simple case folding
// of each code point), so this is the key under which equal names meet.
QString Folded(const QString& name) {
    QString folded;
    folded.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), name.at(i + 1).unicode());
            ++i;
        }
        const char32_t f = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(f)) {
            folded.append(QChar(QChar::highSurrogate(f)));
            folded.append(QChar(QChar::lowSurrogate(f)));
        } else {
            folded.append(QChar(char16_t(f)));
        }
    }
    return folded;
}

// The first of duplicate names wins.
template <typename T>
void AddName(QHash<QString, T>& names, const QString& name, T value) {
    if (!names.contains(name)) names.insert(name, value);
}

// A section and its lines. The lines before the first header form a section without one,
// which no name finds.
struct Section {
    bool hasHeader = false;
    std::vector<LineRef> lines;      // the header first, where there is one
    qsizetype lastNonBlank = -1;     // where a new key goes after; the header counts
    bool indexed = false;            // keys is filled on the first look into the section
    QHash<QString, qsizetype> keys;  // folded name -> first line of that key
};

// The file parsed once: its sections with their keys found by name, written back in one pass.
class Document {
public:
    void Load(QByteArray bytes) {
        *this = Document();
        bytes_ = std::move(bytes);
        qsizetype pos = 0;
        if (bytes_.startsWith("\xFF\xFE")) {
            encoding_ = Encoding::Utf16LE;
            pos = 2;
        } else if (bytes_.startsWith("\xFE\xFF")) {
            encoding_ = Encoding::Utf16BE;
            pos = 2;
        } else if (bytes_.startsWith("\xEF\xBB\xBF")) {
            pos = 3;
        }
        bomLength_ = pos;
        const int unit = UnitSize(encoding_);
        end_ = bytes_.size() - (bytes_.size() - pos) % unit;  // a last odd byte stays last
        sections_.emplace_back();
        const char* data = bytes_.constData();
        qsizetype start = pos;
        while (pos < end_) {
            const char16_t c = UnitAt(data, pos, encoding_);
            if (c != u'\r' && c != u'\n') {
                pos += unit;
                continue;
            }
            qsizetype breakEnd = pos + unit;
            if (c == u'\r' && breakEnd < end_ && UnitAt(data, breakEnd, encoding_) == u'\n') {
                breakEnd += unit;
            }
            AddLine(LineRef{start, pos - start, int(breakEnd - pos), -1});
            pos = start = breakEnd;
        }
        if (start < end_) AddLine(LineRef{start, end_ - start, 0, -1});
        eol_ = Encode(QStringLiteral("\r\n"), encoding_);
        for (const Section& section : sections_) {
            for (const LineRef& line : section.lines) {
                if (line.eolLength > 0) {
                    eol_ = Eol(line).toByteArray();
                    return;
                }
            }
        }
    }

    QByteArray Join() const {
        QByteArray out;
        out.reserve(bytes_.size() + 1024);
        out += QByteArrayView(bytes_).first(bomLength_);
        for (const Section& section : sections_) {
            for (const LineRef& line : section.lines) {
                out += Raw(line);
                out += Eol(line);
            }
        }
        out += QByteArrayView(bytes_).sliced(end_);
        return out;
    }

    // The key's line as parsed; nothing when the section or the key is absent.
    std::optional<Parsed> Key(const QString& sectionName, const QString& keyName) {
        Section* section = FindSection(sectionName);
        if (!section) return std::nullopt;
        const qsizetype at = FindKey(*section, keyName);
        if (at < 0) return std::nullopt;
        return Parse(Text(section->lines[size_t(at)]));
    }

    // The write of the profile functions: the key's line is replaced (keeping the file's
    // spelling of the name), a missing key is added after the last line of its section, a
    // missing section at the end of the file. Names come trimmed and on one line.
    void Set(const QString& sectionName, const QString& keyName, const QString& value) {
        if (Section* section = FindSection(sectionName)) {
            const qsizetype at = FindKey(*section, keyName);
            if (at >= 0) {
                LineRef& line = section->lines[size_t(at)];
                const QString text = Parse(Text(line)).name + u'=' + value;
                OwnedLine& own = Own(line);
                own.raw = Encode(text, encoding_);
                Check(text, section, at);
                return;
            }
            const QString text = keyName + u'=' + value;
            const qsizetype after = section->lastNonBlank;
            InsertAfter(*section, after, text);
            section->lastNonBlank = after + 1;
            Check(text, section, after + 1);
            return;
        }
        // A new section at the end, after a blank line unless the file ends in one.
        if (const LineRef* last = LastLine(); last && Parse(Text(*last)).kind != LineKind::Blank) {
            Append(QString());
        }
        sections_.emplace_back();
        AddName(sectionIndex_, Folded(sectionName), sections_.size() - 1);
        Section& added = sections_.back();
        added.hasHeader = true;
        added.indexed = true;
        Append(u'[' + sectionName + u']');
        const QString text = keyName + u'=' + value;
        Append(text);
        added.lastNonBlank = 1;
        Check(text, &sections_.back(), 1);
    }

private:
    QByteArrayView Raw(const LineRef& line) const {
        if (line.owned >= 0) return owned_[size_t(line.owned)].raw;
        return QByteArrayView(bytes_).sliced(line.start, line.length);
    }
    QByteArrayView Eol(const LineRef& line) const {
        if (line.owned >= 0) return owned_[size_t(line.owned)].eol;
        return QByteArrayView(bytes_).sliced(line.start + line.length, line.eolLength);
    }
    QString Text(const LineRef& line) const { return Decode(Raw(line), encoding_); }

    void AddLine(const LineRef& line) {
        const Parsed p = Parse(Text(line));
        if (p.kind == LineKind::Section) {
            sections_.emplace_back();
            AddName(sectionIndex_, Folded(p.name), sections_.size() - 1);
            sections_.back().hasHeader = true;
        }
        Section& section = sections_.back();
        section.lines.push_back(line);
        if (p.kind != LineKind::Blank) section.lastNonBlank = qsizetype(section.lines.size()) - 1;
    }

    // The first section of that name holds the key; later duplicates are never consulted.
    Section* FindSection(const QString& name) {
        const auto it = sectionIndex_.find(Folded(name));
        return it == sectionIndex_.end() ? nullptr : &sections_[*it];
    }

    qsizetype FindKey(Section& section, const QString& name) {
        if (!section.indexed) {
            section.indexed = true;
            for (qsizetype i = 1; i < qsizetype(section.lines.size()); ++i) {
                const Parsed p = Parse(Text(section.lines[size_t(i)]));
                if (p.kind == LineKind::Key) AddName(section.keys, Folded(p.name), i);
            }
        }
        const auto it = section.keys.find(Folded(name));
        return it == section.keys.end() ? -1 : *it;
    }

    OwnedLine& Own(LineRef& line) {
        if (line.owned < 0) {
            owned_.push_back({Raw(line).toByteArray(), Eol(line).toByteArray()});
            line.owned = int(owned_.size()) - 1;
        }
        return owned_[size_t(line.owned)];
    }

    const LineRef* LastLine() const {
        for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
            if (!it->lines.empty()) return &it->lines.back();
        }
        return nullptr;
    }

    // A line after `before` (nothing: the file is empty); a last line without a break gets
    // one, and the new line goes without, so the file still ends as it did.
    LineRef NewLineAfter(LineRef* before, const QString& text) {
        OwnedLine line{Encode(text, encoding_), eol_};
        if (before && Eol(*before).isEmpty()) {
            Own(*before).eol = eol_;
            line.eol.clear();
        }
        owned_.push_back(std::move(line));
        return LineRef{0, 0, 0, int(owned_.size()) - 1};
    }

    void InsertAfter(Section& section, qsizetype at, const QString& text) {
        const LineRef line = NewLineAfter(&section.lines[size_t(at)], text);
        section.lines.insert(section.lines.begin() + (at + 1), line);
    }

    void Append(const QString& text) {
        const LineRef line = NewLineAfter(const_cast<LineRef*>(LastLine()), text);
        sections_.back().lines.push_back(line);
    }

    // A written line must read back as the key it was written as. One that would not (a key
    // name that makes it a section header) changes the file's structure: parse it all again.
    void Check(const QString& text, Section* section, qsizetype at) {
        const Parsed p = Parse(text);
        if (p.kind == LineKind::Section) {
            Load(Join());
            return;
        }
        if (p.kind == LineKind::Key) AddName(section->keys, Folded(p.name), at);
    }

    QByteArray bytes_;
    Encoding encoding_ = Encoding::Utf8;
    qsizetype bomLength_ = 0;
    qsizetype end_ = 0;  // where the lines end; a last odd byte of a UTF-16 file follows
    QByteArray eol_;
    std::vector<Section> sections_;
    std::vector<OwnedLine> owned_;
    QHash<QString, size_t> sectionIndex_;  // folded name -> first section of that name
};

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
      fileName_(fileName) {}

// What an IniFile knows of its file between calls.
struct IniFile::State {
    enum class Status { Unknown, Missing, Unreadable, Ok };
    Status status = Status::Unknown;
    common::FileStamp stamp;  // of the file parsed, when Ok
    Document doc;
    int updates = 0;  // BeginUpdate calls not yet ended
    bool dirty = false;
};

IniFile::IniFile(QString fileName)
    : fileName_(std::move(fileName)), state_(std::make_unique<State>()) {}

IniFile::IniFile(const IniFile& other) : IniFile(other.fileName_) {}

IniFile& IniFile::operator=(const IniFile& other) {
    if (this != &other) {
        fileName_ = other.fileName_;
        state_ = std::make_unique<State>();
    }
    return *this;
}

IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;
IniFile::~IniFile() = default;

// Parses the file unless the parse in hand is still the file's content. While an update
// runs the document in hand is the truth, with the writes it holds.
IniFile::State& IniFile::Current() const {
    State& state = *state_;
    if (state.updates > 0 && state.status != State::Status::Unknown) return state;
    const std::optional<common::FileStamp> now = common::StampOfFile(fileName_);
    if ((state.status == State::Status::Missing && !now) ||
        (state.status == State::Status::Ok && now && *now == state.stamp)) {
        return state;
    }
    QByteArray bytes;
    switch (common::ReadRegularFile(fileName_, &bytes, &state.stamp)) {
        case common::FileReadStatus::Ok:
            state.status = State::Status::Ok;
            break;
        case common::FileReadStatus::Missing:
            state.status = State::Status::Missing;
            break;
        case common::FileReadStatus::Unreadable:
            state.status = State::Status::Unreadable;
            break;
    }
    state.doc.Load(std::move(bytes));
    return state;
}

void IniFile::Save(State& state) {
    const QString error = common::SaveFileSafely(fileName_, state.doc.Join());
    if (!error.isEmpty()) {
        // The document holds what the file does not: read the file again next time.
        state.status = State::Status::Unknown;
        throw IniWriteError(fileName_, error);
    }
    const std::optional<common::FileStamp> now = common::StampOfFile(fileName_);
    state.status = now ? State::Status::Ok : State::Status::Unknown;
    if (now) state.stamp = *now;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    State& state = Current();
    // While an update runs on a file not made yet, the document holds the writes to come.
    const bool held = state.updates > 0 && state.status == State::Status::Missing;
    if (state.status != State::Status::Ok && !held) return def;
    const std::optional<Parsed> line =
        state.doc.Key(common::Trim(OneLine(section)), common::Trim(OneLine(key)));
    if (!line || !line->hasValue) return def;
    QString value = common::Trim(line->value);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.mid(1, value.size() - 2);
    }
    value.truncate(kMaxValueLength);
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
    State& state = Current();
    if (state.status == State::Status::Unreadable) {
        // Writing a fresh file over one we cannot read would lose its content.
        const QFileInfo info(fileName_);
        throw IniWriteError(fileName_, info.isDir() ? QStringLiteral("it is a folder, not a file")
                                       : !info.isFile()
                                           ? QStringLiteral("it is not a regular file")
                                           : QStringLiteral("it cannot be read, and writing it "
                                                            "anew would lose what it holds"));
    }
    state.doc.Set(common::Trim(OneLine(section)), common::Trim(OneLine(key)), OneLine(value));
    if (state.updates > 0) {
        state.dirty = true;
        return;
    }
    Save(state);
}

void IniFile::BeginUpdate() {
    State& state = Current();
    ++state.updates;
}

void IniFile::EndUpdate() {
    State& state = *state_;
    if (state.updates == 0 || --state.updates > 0 || !state.dirty) return;
    state.dirty = false;
    Save(state);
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

}  // namespace common
