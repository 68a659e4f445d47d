#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>

#include "speech/SpeechNotices.h"

namespace benchsupport {

// What the voices report, while this lives, of the lines they could not read: each can't-speak
// line, and how many messages a skip dropped unread. They say it from their own threads.
class NoticeLog {
public:
    NoticeLog()
        : connection_(QObject::connect(&speech::Notices(), &speech::SpeechNotices::Notice,
                                       [this](const QString& text) {
                                           std::lock_guard lock(mutex_);
                                           notices_ << text;
                                       })) {}
    ~NoticeLog() { QObject::disconnect(connection_); }
    NoticeLog(const NoticeLog&) = delete;
    NoticeLog& operator=(const NoticeLog&) = delete;

    void Clear() {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }

    struct Reported {
        std::map<int, int> Lines;  // times each marked line was reported, by its marker
        int Dropped = 0;           // messages a skip dropped unread
    };
    // What was reported so far: the lines by the number the marker captures.
    Reported Count(const QRegularExpression& marker) const {
        static const QRegularExpression notRead(
            QStringLiteral("^(\\d+)(?: messages? not read|件のメッセージを読みませんでした)$"));
        Reported reported;
        std::lock_guard lock(mutex_);
        for (const QString& notice : notices_) {
            if (const QRegularExpressionMatch dropped = notRead.match(notice); dropped.hasMatch()) {
                reported.Dropped += dropped.captured(1).toInt();
                continue;
            }
            for (auto it = marker.globalMatch(notice); it.hasNext();) {
                ++reported.Lines[it.next().captured(1).toInt()];
            }
        }
        return reported;
    }

private:
    mutable std::mutex mutex_;
    QStringList notices_;
    QMetaObject::Connection connection_;
};

}  // namespace benchsupport
