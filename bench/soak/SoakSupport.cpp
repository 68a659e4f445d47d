#include "SoakSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#include "JapaneseSystem.h"
#include "SpeechDevices.h"
#include "app/DeviceCatalog.h"
#include "dictionary/Dictionary.h"
#include "settings/Setup.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

namespace soak {

std::vector<RecordingPeer::Utterance> RecordingPeer::Take() {
    std::vector<Utterance> taken;
    for (const TcpPeer::Connection& connection : peer_.ConnectionsFrom(taken_)) {
        taken.push_back({ReadCommandText(connection.Data), connection.ClosedAt});
    }
    taken_ += taken.size();
    return taken;
}

QString Marker(int i) {
    return QStringLiteral("M%1").arg(i, 6, 10, QChar(u'0'));
}

void Ledger::Expect(const QString& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[marker];
    entry.Order = static_cast<int>(entries_.size()) - 1;
    entry.Written = Clock::now();
}

void Ledger::Heard(const QString& text, Clock::time_point at) {
    static const QRegularExpression marker(QStringLiteral("M\\d{6}"));
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QRegularExpressionMatch& match : marker.globalMatch(text)) {
        const auto found = entries_.find(match.captured());
        if (found == entries_.end()) {
            ++unknown_;
            continue;
        }
        Entry& entry = found->second;
        if (entry.Heard++ > 0) continue;
        entry.First = at;
        if (entry.Order < highestHeard_) ++outOfOrder_;
        highestHeard_ = std::max(highestHeard_, entry.Order);
    }
}

void Ledger::Withdraw(const QString& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(marker);
    if (found != entries_.end()) found->second.Withdrawn = true;
}

bool Ledger::AllHeard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(entries_.begin(), entries_.end(), [](const auto& entry) {
        return entry.second.Heard > 0 || entry.second.Withdrawn;
    });
}

int Ledger::TimesHeard(const QString& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(marker);
    return found == entries_.end() ? 0 : found->second.Heard;
}

bool Ledger::Report(const QString& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    int spoken = 0, lost = 0, twice = 0, withdrawn = 0, withdrawnHeard = 0;
    std::vector<double> latencies;
    for (const auto& [marker, entry] : entries_) {
        if (entry.Withdrawn) {
            ++withdrawn;
            if (entry.Heard > 0) ++withdrawnHeard;
            continue;
        }
        if (entry.Heard == 0) {
            ++lost;
            continue;
        }
        ++spoken;
        if (entry.Heard > 1) ++twice;
        latencies.push_back(
            std::chrono::duration<double, std::milli>(entry.First - entry.Written).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double share) {
        if (latencies.empty()) return 0.0;
        const auto index = static_cast<size_t>(share * static_cast<double>(latencies.size() - 1));
        return latencies[index];
    };
    std::printf(
        "%s: sent %zu, spoken %d, lost %d, twice %d, out of order %d, unknown %d; "
        "latency ms median %.0f, p99 %.0f, worst %.0f\n",
        qPrintable(name), entries_.size(), spoken, lost, twice, outOfOrder_, unknown_, at(0.5),
        at(0.99), latencies.empty() ? 0.0 : latencies.back());
    if (withdrawn > 0) {
        std::printf("%s: not to be spoken (there when reading stopped) %d, of them spoken %d\n",
                    qPrintable(name), withdrawn, withdrawnHeard);
    }
    std::fflush(stdout);
    return lost == 0 && twice == 0 && outOfOrder_ == 0 && unknown_ == 0 && withdrawnHeard == 0;
}

SoakProgram::SoakProgram() {
    system_->BouyomiEndpoint = testsupport::Loopback(peer_.Port());
    speech::SpeechListBuild();
    settings::DeviceCatalogSet(app::SpeechDeviceCatalog());
    dictionary::TransLists.clear();
    settings::SetupDefault(settings::IdSetup);
    settings::IdSetup.SpeechIndex = testsupport::BouyomiIndex();
    settings::IdSetup.ChatUse = false;
    settings::IdSetup.SkypeUse = false;
    // What the window does at its start for a Bouyomi-chan device.
    speech::bouyomi::BouyomiStart(false, QString());
}

SoakProgram::~SoakProgram() {
    speech::bouyomi::BouyomiClose(false);
}

void SoakProgram::HearInto(Ledger& ledger) {
    for (const RecordingPeer::Utterance& utterance : peer_.Take()) {
        ledger.Heard(utterance.Text, utterance.At);
    }
}

void ListenUntilHeard(Ledger& ledger, const std::atomic<bool>& written,
                      const std::function<void()>& hear, Clock::duration grace) {
    QEventLoop loop;
    QTimer listen;
    listen.setInterval(20);
    Clock::time_point deadline = Clock::time_point::max();
    QObject::connect(&listen, &QTimer::timeout, [&] {
        hear();
        if (!written) return;
        if (deadline == Clock::time_point::max()) deadline = Clock::now() + grace;
        if (ledger.AllHeard() || Clock::now() > deadline) loop.quit();
    });
    listen.start();
    loop.exec();
}

}  // namespace soak
