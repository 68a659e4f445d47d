#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace sources::skype {

// One contact of the signed-in account.
struct TContact {
    QString SName;        // the Skype name
    QString DName;        // the display name; empty when the client has none
    bool isSpeak = true;  // whether this contact's messages are spoken
};
using TContacts = std::vector<TContact>;

// One message row.
struct TSkypeMsg {
    QString Author;   // a Skype name
    QString Body;     // the message's XML body as stored
    qint64 Date = 0;  // seconds since 1970-01-01 UTC
    // Tells rows of the same second apart: the rowid, or the whole row when the table has
    // no rowid. Only compared, never shown.
    QByteArray RowKey;
};
using TSkypeMsgs = std::vector<TSkypeMsg>;

}  // namespace sources::skype

Q_DECLARE_METATYPE(sources::skype::TSkypeMsgs)
Q_DECLARE_METATYPE(sources::skype::TContacts)
