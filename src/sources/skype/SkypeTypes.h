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
    // The row's id: a row the client adds gets an id above every row already there, whatever
    // its time stamp says. Tells new rows from those already taken.
    qint64 Id = 0;
    // The name the database itself gives the author where the contact list has none: the
    // row's from_dispname, else the signed-in account's own name when the account wrote it.
    QString Name;
    // What tells this row from a row of the same id in another database (see MessagesRead).
    QByteArray Key;
};
using TSkypeMsgs = std::vector<TSkypeMsg>;

}  // namespace sources::skype

Q_DECLARE_METATYPE(sources::skype::TSkypeMsgs)
Q_DECLARE_METATYPE(sources::skype::TContacts)
