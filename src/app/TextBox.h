#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>

namespace app {

// The longest line the text box lays out. Qt lays a line out whole, and a line without
// blanks costs time that grows with the square of its length (a 300 KB paste froze the
// window for seconds), so a longer line is shown as kLineMarker followed by its last
// kShownLineLimit characters.
inline constexpr qsizetype kShownLineLimit = 10000;
inline constexpr char16_t kLineMarker = u'…';

// The main window's text box. A pasted or dropped line longer than kShownLineLimit keeps its
// head out of the layout, beside the line, so that the whole line can still be spoken.
// Deleting the marker deletes the head with it.
class TextBox : public QPlainTextEdit {
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

// The whole text of a line of the box, the head it keeps out of sight included.
QString TextBoxLine(const QTextBlock& block);

// What the box shows of a text: the text itself, or kLineMarker and its last
// kShownLineLimit characters when it is longer.
QString TextBoxTail(const QString& text);

}  // namespace app
