#pragma once

// The program's watch control following one chat log in the Second Life format and speaking
// through Bouyomi-chan on loopback (a Japanese system, where the device is offered), as the
// chat-log benchmarks measure it: shownAt is when the last text left for the text box.

#include <QObject>
#include <QString>
#include <chrono>

#include "TcpPeer.h"
#include "app/WatchControl.h"
#include "platform/Environment.h"
#include "settings/Setup.h"
#include "speech/Speech.h"

namespace benchsupport {

class BouyomiWatch {
public:
    explicit BouyomiWatch(const QString& log) {
        system_->Locale = QStringLiteral("ja_JP.UTF-8");
        system_->BouyomiEndpoint = platform::Endpoint{QStringLiteral("127.0.0.1"), peer_.Port()};
        speech::SpeechListBuild();
        settings::TIdSetup& s = settings::IdSetup;
        settings::SetupDefault(s);
        s.SpeechIndex = -1;
        for (size_t i = 0; i < speech::SpeechItems.size(); ++i) {
            if (speech::SpeechItems[i].SPType == speech::TSpeechType::stBouyomi) {
                s.SpeechIndex = static_cast<int>(i);
            }
        }
        s.ChatUse = true;
        s.ChatType = 0;
        s.ChatFile = log;
        s.ChatFilter = 1;
        QObject::connect(&Watch, &app::WatchControl::ShowText, [this](const QString&) {
            ShownAt = std::chrono::steady_clock::now();
            Shown = true;
        });
    }

    // Prepares the device as the window's first show does and starts watching; false when
    // Bouyomi-chan on loopback could not be connected.
    bool Start() {
        const int device = settings::IdSetup.SpeechIndex;
        if (device < 0) return false;
        speech::SpeechAutoStart(device, false, QString());
        return Watch.Start().isEmpty();
    }

    app::WatchControl Watch;
    bool Shown = false;
    std::chrono::steady_clock::time_point ShownAt;

private:
    TcpPeer peer_;
    platform::EnvironmentGuard system_;
};

}  // namespace benchsupport
