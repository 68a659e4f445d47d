#include "speech/sapi/JapaneseReading.h"

#include <mecab.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Environment.h"

namespace speech::sapi {

namespace {

// Where Debian's mecab-ipadic-utf8 puts the dictionary. It is asked for by name: the system's
// default MeCab dictionary may be another one (or the EUC-JP build of this one).
constexpr char kDebianIpaFolder[] = "/var/lib/mecab/dic/ipadic-utf8";

// The IPA dictionary's features: part of speech (4 fields), conjugation (2), base form,
// reading, pronunciation. The pronunciation is what is said (the particle は is ワ).
constexpr int kReadingField = 7;
constexpr int kPronunciationField = 8;

// A long text is parsed in pieces of at most this many bytes (some 80 Japanese characters,
// a long sentence). MeCab's time grows with the square of a run of letters, digits or
// katakana it does not know (1,000 "a" take 14 ms, 4,000 take 60-100 ms), and a stop is
// noticed between pieces.
constexpr qsizetype kPieceBytes = 256;

struct ModelDeleter {
    void operator()(mecab_model_t* model) const { mecab_model_destroy(model); }
};
struct TaggerDeleter {
    void operator()(mecab_t* tagger) const { mecab_destroy(tagger); }
};
struct LatticeDeleter {
    void operator()(mecab_lattice_t* lattice) const { mecab_lattice_destroy(lattice); }
};
using TaggerPtr = std::unique_ptr<mecab_t, TaggerDeleter>;
using LatticePtr = std::unique_ptr<mecab_lattice_t, LatticeDeleter>;
using ModelPtr = std::shared_ptr<mecab_model_t>;

// The opened dictionary, shared by every thread (MeCab's model is thread-safe; taggers and
// lattices are not and are made per text, which costs well under a microsecond). A text holds
// its own share of the model while it converts. The record is never destroyed: a speech thread
// left behind by a hung service may still convert while the program exits.
struct OpenedDictionary {
    std::mutex Mutex;
    bool Tried = false;
    std::optional<QString> Folder;  // the folder it was opened for, when one was named
    ModelPtr Model;
};

OpenedDictionary& Opened() {
    static auto* opened = new OpenedDictionary;
    return *opened;
}

// U+30A1..U+30FA (katakana letters) and U+30FC (the long-vowel mark), in UTF-8.
bool IsKatakana(std::string_view text) {
    if (text.empty() || text.size() % 3 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        if (b0 != 0xE3 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
        const unsigned code = 0x3000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if (!((code >= 0x30A1 && code <= 0x30FA) || code == 0x30FC)) return false;
    }
    return true;
}

std::string_view Field(const char* feature, int wanted) {
    if (!feature) return {};
    std::string_view rest(feature);
    for (int i = 0; i < wanted; ++i) {
        const size_t comma = rest.find(',');
        if (comma == std::string_view::npos) return {};
        rest.remove_prefix(comma + 1);
    }
    return rest.substr(0, rest.find(','));
}

// What the voice is to say for one word; empty: the word as it is written.
std::string_view ReadingOf(const mecab_node_t* node) {
    if (node->stat != MECAB_NOR_NODE) return {};  // unknown to the dictionary
    // Anything but katakana (a symbol's "reading" is the symbol itself, a damaged entry
    // "*") would only be read worse than what was written.
    for (int field : {kPronunciationField, kReadingField}) {
        const std::string_view reading = Field(node->feature, field);
        if (IsKatakana(reading)) return reading;
    }
    return {};
}

// A full-width digit (U+FF10..U+FF19) as its ASCII digit, else 0. The dictionary reads each
// digit on its own (２０２６ → ニゼロニロク); in ASCII the voice reads the run as a number.
char AsciiDigit(const mecab_node_t* node) {
    if (node->length != 3) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(node->surface);
    if (s[0] != 0xEF || s[1] != 0xBC || s[2] < 0x90 || s[2] > 0x99) return 0;
    return static_cast<char>('0' + (s[2] - 0x90));
}

TaggerPtr NewTagger(const ModelPtr& opened) {
    return TaggerPtr(mecab_model_new_tagger(opened.get()));
}
LatticePtr NewLattice(const ModelPtr& opened) {
    return LatticePtr(mecab_model_new_lattice(opened.get()));
}

// Parses one piece and appends what the voice should say for it. Everything MeCab passes
// over (spaces, line ends) is copied as it was.
void ConvertPiece(mecab_t* tagger, mecab_lattice_t* lattice, const char* data, qsizetype size,
                  QByteArray& out) {
    mecab_lattice_set_sentence2(lattice, data, static_cast<size_t>(size));
    if (!mecab_parse_lattice(tagger, lattice)) {
        out.append(data, size);
        return;
    }
    const char* const end = data + size;
    const char* done = data;
    for (const mecab_node_t* node = mecab_lattice_get_bos_node(lattice); node; node = node->next) {
        if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
        const char* surface = node->surface;
        if (surface < done || surface + node->length > end) continue;
        out.append(done, surface - done);
        done = surface + node->length;
        if (const char digit = AsciiDigit(node)) {
            out.append(digit);
        } else if (const std::string_view reading = ReadingOf(node); !reading.empty()) {
            out.append(reading.data(), static_cast<qsizetype>(reading.size()));
        } else {
            out.append(surface, node->length);
        }
    }
    out.append(done, end - done);
}

// The code point that starts at p (a valid UTF-8 sequence: it comes from QString::toUtf8)
// and its length in bytes.
char32_t CodeAt(const char* p, const char* end, int& length) {
    const auto b0 = static_cast<unsigned char>(*p);
    length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (end - p < length) {
        length = 1;
        return b0;
    }
    if (length == 1) return b0;
    char32_t code = b0 & (0x7F >> length);
    for (int i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    return code;
}

bool IsHiragana(char32_t c) {
    return c >= 0x3041 && c <= 0x309F;
}
bool IsKanjiOrKatakana(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x30A0 && c <= 0x30FF);
}

// Where the piece that starts at data ends: the whole rest when it is short enough; else at
// the last place within the limit where a word surely or most likely ends: after a sentence
// or line end, before a blank, after a comma, where kanji or katakana follow hiragana (a
// particle or an ending before the next word); failing all, after the last whole character.
qsizetype PieceLength(const char* data, qsizetype size) {
    if (size <= kPieceBytes) return size;
    const char* const end = data + size;
    const char* const limit = data + kPieceBytes;
    enum Rank { kCharacter, kScript, kComma, kBlank, kSentence, kRanks };
    const char* best[kRanks] = {};
    char32_t previous = 0;
    int length = 0;
    for (const char* p = data; p < limit; p += length) {
        const char32_t c = CodeAt(p, end, length);
        if (p > data) {
            best[kCharacter] = p;
            if (c == ' ' || c == '\t' || c == 0x3000) best[kBlank] = p;
            if (IsHiragana(previous) && IsKanjiOrKatakana(c)) best[kScript] = p;
        }
        if (p + length > limit) break;
        const char* after = p + length;
        if (c == '\n' || c == '\r' || c == '!' || c == '?' || c == 0x3002 || c == 0xFF01 ||
            c == 0xFF1F) {
            best[kSentence] = after;  // 。！？
        } else if (c == ',' || c == 0x3001 || c == 0xFF0C) {
            best[kComma] = after;  // 、，
        }
        previous = c;
    }
    for (int rank = kSentence; rank >= kCharacter; --rank) {
        if (best[rank]) return best[rank] - data;
    }
    return length;  // a single character longer than the limit cannot be
}

// Converts a stretch of plain text; false when stop said the rest is not wanted (the rest is
// then appended as it was).
bool ConvertRun(mecab_t* tagger, mecab_lattice_t* lattice, const char* data, qsizetype size,
                const std::function<bool()>& stop, QByteArray& out) {
    while (size > 0) {
        if (stop && stop()) {
            out.append(data, size);
            return false;
        }
        const qsizetype length = PieceLength(data, size);
        ConvertPiece(tagger, lattice, data, length, out);
        data += length;
        size -= length;
    }
    return true;
}

// "&name;" or "&#123;" / "&#x1F;" at p: its length, else 0.
qsizetype ReferenceLength(const char* p, const char* end) {
    const char* q = p + 1;
    if (q < end && *q == '#') ++q;
    const char* first = q;
    while (q < end && q - p < 32 &&
           ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || (*q >= '0' && *q <= '9'))) {
        ++q;
    }
    if (q == first || q >= end || *q != ';') return 0;
    return q + 1 - p;
}

ModelPtr OpenModel(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = "mecab";
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    mecab_model_t* raw = mecab_model_new(static_cast<int>(argv.size()), argv.data());
    if (!raw) return nullptr;
    const ModelPtr opened(raw, ModelDeleter());
    // A dictionary in another layout or encoding opens just as well and gives nonsense:
    // it must read the particle in 今日は as ワ.
    TaggerPtr tagger = NewTagger(opened);
    LatticePtr lattice = NewLattice(opened);
    if (!tagger || !lattice) return nullptr;
    const char probe[] = "今日は";
    mecab_lattice_set_sentence2(lattice.get(), probe, sizeof probe - 1);
    if (!mecab_parse_lattice(tagger.get(), lattice.get())) return nullptr;
    for (const mecab_node_t* node = mecab_lattice_get_bos_node(lattice.get()); node;
         node = node->next) {
        if (std::string_view(node->surface, node->length) == "は") {
            return Field(node->feature, kPronunciationField) == "ワ" ? opened : nullptr;
        }
    }
    return nullptr;
}

ModelPtr Model() {
    const std::optional<QString> folder = platform::CurrentEnvironment()->MecabDictionaryFolder;
    OpenedDictionary& opened = Opened();
    std::lock_guard lock(opened.Mutex);
    // Another folder named: opened afresh; texts converting meanwhile keep the one they have.
    if (opened.Tried && opened.Folder == folder) return opened.Model;
    opened.Tried = true;
    opened.Folder = folder;
    ModelPtr& model = opened.Model;
    model.reset();
    // Our own settings file (none): a user's MeCab configuration may name another
    // dictionary; the folder is given below.
    const auto inFolder = [](const QString& folder) {
        return std::vector<std::string>{"-r", "/dev/null", "-d",
                                        QFile::encodeName(folder).toStdString()};
    };
    if (folder) {
        model = OpenModel(inFolder(*folder));
        return model;
    }
    if (QFileInfo(QString::fromLatin1(kDebianIpaFolder)).isDir()) {
        model = OpenModel(inFolder(QString::fromLatin1(kDebianIpaFolder)));
    }
    // Elsewhere the dictionary MeCab is configured with, if it is the IPA one.
    if (!model) model = OpenModel({});
    return model;
}

}  // namespace

bool JapaneseReading::IsJapanese(const QString& language) {
    return language.compare(QStringLiteral("ja"), Qt::CaseInsensitive) == 0 ||
           language.startsWith(QStringLiteral("ja-"), Qt::CaseInsensitive) ||
           language.startsWith(QStringLiteral("ja_"), Qt::CaseInsensitive);
}

QString JapaneseReading::Convert(const QString& text, bool markup,
                                 const std::function<bool()>& stop) {
    if (text.isEmpty()) return text;
    const ModelPtr opened = Model();
    if (!opened) return text;
    TaggerPtr tagger = NewTagger(opened);
    LatticePtr lattice = NewLattice(opened);
    if (!tagger || !lattice) return text;

    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 2);
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    if (!markup) {
        ConvertRun(tagger.get(), lattice.get(), p, end - p, stop, out);
        return QString::fromUtf8(out);
    }
    while (p < end) {
        // A tag runs to its ">" (an unclosed one to the end); a reference is kept whole.
        qsizetype kept = 0;
        if (*p == '<') {
            const void* close = std::memchr(p, '>', static_cast<size_t>(end - p));
            kept = close ? static_cast<const char*>(close) + 1 - p : end - p;
        } else if (*p == '&') {
            kept = ReferenceLength(p, end);
        }
        if (kept > 0) {
            out.append(p, kept);
            p += kept;
            continue;
        }
        const char* textEnd = p + 1;
        while (textEnd < end && *textEnd != '<' && *textEnd != '&') ++textEnd;
        if (!ConvertRun(tagger.get(), lattice.get(), p, textEnd - p, stop, out)) {
            out.append(textEnd, end - textEnd);
            break;
        }
        p = textEnd;
    }
    return QString::fromUtf8(out);
}

bool JapaneseReading::Available() {
    return Model() != nullptr;
}

}  // namespace speech::sapi
