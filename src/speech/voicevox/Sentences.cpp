#include "speech/voicevox/Sentences.h"

#include "common/TextUtil.h"

namespace speech::voicevox {

namespace {

bool EndsSentence(QStringView text, qsizetype i) {
    const QChar c = text[i];
    if (c == u'。' || c == u'．' || c == u'！' || c == u'？' || c == u'!' || c == u'?' ||
        c == u'\n' || c == u'\r') {
        return true;
    }
    return c == u'.' && (i + 1 == text.size() || text[i + 1].isSpace());
}

bool IsPause(QChar c) {
    return c == u'、' || c == u'，' || c == u',' || c.isSpace();
}

bool HasSomethingToSay(QStringView piece) {
    for (const QChar c : piece) {
        if (c.isLetterOrNumber() || c.isSurrogate()) return true;
    }
    return false;
}

void Add(QStringList& pieces, QStringView piece) {
    const QString trimmed = common::Trim(piece.toString());
    if (HasSomethingToSay(trimmed)) pieces << trimmed;
}

// Cuts a piece that is too long at its pauses, never inside a surrogate pair.
void AddBounded(QStringList& pieces, QStringView piece) {
    while (piece.size() > kMaxSentenceLength) {
        qsizetype cut = kMaxSentenceLength;
        for (qsizetype i = kMaxSentenceLength - 1; i > 0; --i) {
            if (IsPause(piece[i])) {
                cut = i + 1;
                break;
            }
        }
        if (piece[cut - 1].isHighSurrogate()) --cut;
        Add(pieces, piece.left(cut));
        piece = piece.mid(cut);
    }
    Add(pieces, piece);
}

}  // namespace

QStringList SplitSentences(const QString& text) {
    QStringList pieces;
    const QStringView all(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!EndsSentence(all, i)) continue;
        // Closing marks after the end belong to the sentence: "そう！」" or "Really?!".
        while (i + 1 < all.size() &&
               (EndsSentence(all, i + 1) || all[i + 1] == u'」' || all[i + 1] == u'』' ||
                all[i + 1] == u')' || all[i + 1] == u'）' || all[i + 1] == u'"')) {
            ++i;
        }
        AddBounded(pieces, all.mid(start, i + 1 - start));
        start = i + 1;
    }
    AddBounded(pieces, all.mid(start));
    return pieces;
}

}  // namespace speech::voicevox
