#include "dictionary/Dictionary.h"

#include "platform/Folders.h"

namespace dictionary {

TTransLists TransLists;

QString TransListFileName() {
    return platform::ProgramFolder() + QStringLiteral("/Dictionary.txt");
}

void TransListLoad() {}

void TransListSave() {}

int TransListIndexOf(const QString&) {
    return -1;
}

bool TransListAdd(const QString&, const QString&) {
    return false;
}

bool TransListDelete(const QString&) {
    return false;
}

QString TransCommand(const QString& text) {
    return text;
}

QString TransApply(const QString& text) {
    return text;
}

}  // namespace dictionary
