#pragma once

#include <QString>
#include <QStringView>

namespace dictionary {

// A Study or Forget command recognised in a line, with its word and reading as written between
// the brackets (not yet trimmed).
//
// The grammar, for the whole line: a keyword ("教育", "Study" or "study" to teach, "忘却",
// "Forget" or "forget" to forget), an opening bracket "(" or "（", the inside, a closing bracket
// ")" or "）", and at most one line break after it. The inside holds no line break and no lone
// surrogate; a Study's inside is split at its last "=" or "＝" and needs one. These are exactly
// the lines that the patterns "^(教育|Study|study)[(（](.*)[=＝](.*)[)）]$" and
// "^(忘却|Forget|forget)[(（](.*)[)）]$" match (Unicode line breaks, "$" also before a final
// break), recognised in one pass instead of by backtracking, so that a chat line costs its
// length and not its length squared.
struct TeachingCommand {
    enum class Kind { None, Study, Forget };
    Kind kind = Kind::None;
    QString word;
    QString reading;  // Study only
};

TeachingCommand ParseTeachingCommand(QStringView line);

}  // namespace dictionary
