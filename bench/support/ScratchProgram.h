#pragma once

// What a benchmark program sets up before its runs: the program's folder and the app-data
// folder point at a scratch folder of the run's own, so Dictionary.txt, the lists and the
// viewers' settings looked up at Start never touch the build tree or the real home folder;
// and the dictionary starts empty.

#include <QTemporaryDir>

#include "dictionary/Dictionary.h"
#include "platform/Environment.h"

namespace benchsupport {

inline QTemporaryDir& ScratchFolder() {
    static QTemporaryDir folder;
    return folder;
}

class ScratchProgram {
public:
    ScratchProgram() {
        system_->ProgramFolder = ScratchFolder().path();
        system_->AppDataPath = ScratchFolder().path();
        dictionary::TransLists.clear();
    }

private:
    platform::EnvironmentGuard system_;
};

}  // namespace benchsupport
