#include "dictionary/TeachingCommand.h"

namespace dictionary {

namespace {

bool IsLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Length of the keyword that starts line, or 0.
qsizetype KeywordLength(QStringView line, TeachingCommand::Kind kind) {
    const bool study = kind == TeachingCommand::Kind::Study;
    const QStringView words[] = {study ? u"教育" : u"忘却", study ? u"Study" : u"Forget",
                                 study ? u"study" : u"forget"};
    for (QStringView word : words) {
        if (line.startsWith(word)) return word.size();
    }
    return 0;
}

// Where the closing bracket must stand: the last character, or the one before a final line
// break (CR LF counts as one break). -1 when neither is a closing bracket.
qsizetype ClosingBracket(QStringView line) {
    const auto isClose = [&](qsizetype i) {
        return i >= 0 && (line[i] == u')' || line[i] == u'）');
    };
    const qsizetype n = line.size();
    if (isClose(n - 1)) return n - 1;
    if (n >= 2 && line[n - 2] == u'\r' && line[n - 1] == u'\n') return isClose(n - 3) ? n - 3 : -1;
    if (n >= 1 && IsLineBreak(line[n - 1].unicode())) return isClose(n - 2) ? n - 2 : -1;
    return -1;
}

// Whether every character of inside is one that "." matches: no line break, no lone surrogate.
// Sets *lastEquals to the position of the last "=" or "＝" (-1 when there is none).
bool IsPlainInside(QStringView inside, qsizetype* lastEquals) {
    *lastEquals = -1;
    const qsizetype n = inside.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = inside[i].unicode();
        if (IsLineBreak(c)) return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(inside[i + 1].unicode())) return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        } else if (c == u'=' || c == u'＝') {
            *lastEquals = i;
        }
    }
    return true;
}

TeachingCommand Parse(QStringView line, TeachingCommand::Kind kind) {
    const qsizetype keyword = KeywordLength(line, kind);
    if (keyword == 0 || keyword >= line.size()) return {};
    if (line[keyword] != u'(' && line[keyword] != u'（') return {};
    const qsizetype close = ClosingBracket(line);
    if (close <= keyword) return {};  // the opening bracket cannot close the command too
    const QStringView inside = line.mid(keyword + 1, close - keyword - 1);
    qsizetype equals = -1;
    if (!IsPlainInside(inside, &equals)) return {};
    if (kind == TeachingCommand::Kind::Forget) return {kind, inside.toString(), QString()};
    if (equals < 0) return {};
    return {kind, inside.left(equals).toString(), inside.mid(equals + 1).toString()};
}

}  // namespace

TeachingCommand ParseTeachingCommand(QStringView line) {
    TeachingCommand command = Parse(line, TeachingCommand::Kind::Study);
    if (command.kind == TeachingCommand::Kind::None)
        command = Parse(line, TeachingCommand::Kind::Forget);
    return command;
}

}  // namespace dictionary
