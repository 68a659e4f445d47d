#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "sources/skype/SkypeCopy.h"
#include "sources/skype/SkypeTypes.h"

namespace sources::skype {

// The part of a message poll that may take long: the copy of main.db and the query. Lives on
// a thread of its own; everything else of the poll stays with TSkypeDB on the UI thread.
class SkypeReader : public QObject {
    Q_OBJECT

public:
    explicit SkypeReader(std::shared_ptr<const std::atomic<bool>> cancel);

public slots:
    void Read(const QString& path, const sources::skype::MessagesQuery& query);
    // request tells the answers apart; contacts is what a read that cannot get at the file
    // leaves.
    void ReadContacts(quint64 request, const QString& path,
                      const sources::skype::TContacts& contacts);

signals:
    // read.Error is not empty when the read failed or ended early; read.Msgs then holds the
    // rows read before that.
    void Done(const sources::skype::MessagesReadResult& read);
    void ContactsDone(quint64 request, const sources::skype::TContacts& contacts,
                      const QString& errors);

private:
    std::shared_ptr<const std::atomic<bool>> cancel_;
};

}  // namespace sources::skype
