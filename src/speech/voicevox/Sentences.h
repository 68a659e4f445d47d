#pragma once

#include <QString>
#include <QStringList>

namespace speech::voicevox {

// The longest piece one request asks an engine to speak. Engines take time in proportion to
// the text, and the first sound of a text waits for its first piece.
constexpr qsizetype kMaxSentenceLength = 200;

// Cuts a text into the pieces it is synthesised in, in order: after each sentence end (。．！？
// !? and the full-width forms, a "." before a blank or the end) and at each line break; a piece
// longer than kMaxSentenceLength is cut again at its last pause (、，, or a blank) within the
// limit, else at the limit. Pieces with nothing to say (blanks, punctuation only) are left out,
// since engines answer those with an error.
QStringList SplitSentences(const QString& text);

}  // namespace speech::voicevox
