#pragma once

#include <QObject>
#include <QString>

namespace speech {

// What a back end learns only after the call that handed it a text: that the text was lost
// after all, or that a voice keeps failing. Emitted from any thread; the window appends each
// text to its text box (queued), and a test may listen directly.
class SpeechNotices : public QObject {
    Q_OBJECT

signals:
    void Notice(const QString& text);
};

SpeechNotices& Notices();

}  // namespace speech
