#include "sources/skype/SkypeReader.h"

#include <utility>

#include "sources/skype/SkypeCopy.h"

namespace sources::skype {

SkypeReader::SkypeReader(std::shared_ptr<const std::atomic<bool>> cancel)
    : cancel_(std::move(cancel)) {}

void SkypeReader::Read(const QString& path, const MessagesQuery& query) {
    // A failed read is not reported; the poll tries again at its next tick.
    const MessagesReadResult read = MessagesRead(path, query, cancel_.get());
    if (cancel_->load()) return;
    emit Done(read);
}

void SkypeReader::ReadContacts(quint64 request, const QString& path, const TContacts& contacts) {
    TContacts read = contacts;
    const QString errors = ContactsRead(path, read, cancel_.get());
    if (cancel_->load()) return;
    emit ContactsDone(request, read, errors);
}

}  // namespace sources::skype
