#include "app/TextBox.h"

#include <QMimeData>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <utility>

namespace app {

namespace {

// The head of a shortened line, kept with its block.
class HiddenHead : public QTextBlockUserData {
public:
    explicit HiddenHead(QString head) : head_(std::move(head)) {}
    const QString& Head() const { return head_; }

private:
    QString head_;
};

const HiddenHead* HiddenHeadOf(const QTextBlock& block) {
    const auto* hidden = dynamic_cast<const HiddenHead*>(block.userData());
    // Without its marker the head was deleted with it.
    return hidden && block.text().startsWith(QChar(kLineMarker)) ? hidden : nullptr;
}

// The offset in the whole line of a position in the block as shown.
qsizetype LineOffset(const QTextBlock& block, qsizetype shown) {
    const HiddenHead* hidden = HiddenHeadOf(block);
    if (!hidden || shown == 0) return shown;
    return hidden->Head().size() + shown - 1;
}

// Cuts after a whole character: never between the halves of a surrogate pair.
qsizetype TailStart(const QString& text) {
    qsizetype start = text.size() - kShownLineLimit;
    if (start > 0 && start < text.size() && text.at(start).isLowSurrogate()) ++start;
    return start;
}

// Splits as the box splits inserted text into lines.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') continue;
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) {
            lines.append(std::exchange(line, QString()));
        } else {
            line += c;
        }
    }
    lines.append(line);
    return lines;
}

// Writes line into the empty block at cursor, shortened when it is too long to lay out.
void PutLine(QTextCursor& cursor, const QString& line) {
    if (line.size() <= kShownLineLimit) {
        cursor.insertText(line);
        cursor.block().setUserData(nullptr);
        return;
    }
    const qsizetype start = TailStart(line);
    cursor.insertText(QChar(kLineMarker) + line.mid(start));
    cursor.block().setUserData(new HiddenHead(line.left(start)));
}

}  // namespace

QString TextBoxLine(const QTextBlock& block) {
    const HiddenHead* hidden = HiddenHeadOf(block);
    return hidden ? hidden->Head() + block.text().mid(1) : block.text();
}

QString TextBoxTail(const QString& text) {
    if (text.size() <= kShownLineLimit) return text;
    return QChar(kLineMarker) + text.mid(TailStart(text));
}

void TextBox::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    const bool hadHidden = HiddenHeadOf(first) || HiddenHeadOf(last);
    if (text.size() + first.length() + last.length() <= kShownLineLimit && !hadHidden) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // The lines the insertion touches are rebuilt whole in one edit, so that no long line
    // is laid out even once and one undo takes the paste back.
    const QString before =
        TextBoxLine(first).left(LineOffset(first, cursor.selectionStart() - first.position()));
    const QString after =
        TextBoxLine(last).mid(LineOffset(last, cursor.selectionEnd() - last.position()));
    QStringList lines = SplitLines(text);
    lines.first().prepend(before);
    const qsizetype caret = lines.last().size();
    lines.last().append(after);

    cursor.beginEditBlock();
    cursor.setPosition(first.position());
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) cursor.insertBlock();
        PutLine(cursor, lines.at(i));
    }
    // The caret goes where the pasted text ends, or just after the marker when that is out
    // of sight.
    const QTextBlock block = cursor.block();
    const HiddenHead* hidden = HiddenHeadOf(block);
    const qsizetype shown =
        hidden ? std::max<qsizetype>(1, caret - hidden->Head().size() + 1) : caret;
    cursor.setPosition(block.position() + static_cast<int>(shown));
    cursor.endEditBlock();
    // A head is not part of the undo history: undoing this edit would pair the old shown
    // text with the new head, so the history ends here.
    if (hadHidden) document()->clearUndoRedoStacks();
    setTextCursor(cursor);
    ensureCursorVisible();
}

}  // namespace app
