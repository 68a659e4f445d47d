/*
 * Sets up the program under soak, records what the voice heard and keeps the ledger that judges a
 * run. SoakProgram::Take reads either the simulated VOICEROID+ (play-button posts) or the loopback
 * Bouyomi-chan peer (finished connections), and HearInto passes each utterance to Ledger::Heard.
 * Ledger's mutex guards its entries and counters, because Expect, Heard, Reported and Report may
 * run on different threads. The callbacks that InsideHandOvers installs run on the peer's thread
 * or the window's thread, and the destructor clears them before the members they use go.
 * ListenUntilHeard polls the voice on the event loop until the ledger is satisfied or the grace
 * period has passed.
 */
#include "SoakSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "JapaneseSystem.h"
#include "SpeechDevices.h"
#include "app/DeviceCatalog.h"
#include "dictionary/Dictionary.h"
#include "settings/Setup.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

namespace soak {

namespace {

// Whether a read command arrived whole: its 15-byte header and as many bytes of text as the
// header's length field says.
bool WholeCommand(const QByteArray& command) {
    // Connections that close with nothing, or with less than the header, are never whole.
    if (command.size() < 15) return false;
    quint32 length = 0;
    for (int i = 0; i < 4; ++i) {
        // The length is little-endian in header bytes 11 to 14: bytes 05 00 00 00 mean 5, so the
        // command is whole at exactly 20 bytes.
        length |= static_cast<quint32>(static_cast<unsigned char>(command.at(11 + i))) << (8 * i);
    }
    // Widening to 64 bits keeps 15 + length from wrapping when length is near 2^32.
    return static_cast<quint64>(command.size()) == 15 + quint64{length};
}

}  // namespace

std::vector<Utterance> RecordingPeer::Take() {
    std::vector<Utterance> taken;
    const std::vector<TcpPeer::Connection> connections = peer_.ConnectionsFrom(taken_);
    // taken_ counts every connection handed out, torn ones included, so the next call starts after
    // them and never sees one twice.
    taken_ += connections.size();
    for (const TcpPeer::Connection& connection : connections) {
        // A connection that closes empty asks whether the reader runs; a torn command is not
        // read.
        if (!WholeCommand(connection.Data)) continue;
        taken.push_back({ReadCommandText(connection.Data), connection.ClosedAt});
    }
    return taken;
}

void RecordingPeer::HoldConnections(HandOverPoint point, unsigned seed) {
    if (!point) {
        peer_.SetOnHold({});
        return;
    }
    // The generator sits behind a shared pointer so that every copy of the std::function draws
    // from one sequence that goes on across holds.
    auto random = std::make_shared<std::mt19937>(seed);
    peer_.SetOnHold([point = std::move(point), random] {
        // The hold is 0 to 19999 µs, split into two halves: 15001 µs sleeps 7500 and then 7501, so
        // the two sleeps always add up to the whole hold.
        const auto hold = std::chrono::microseconds((*random)() % 20000);
        point();
        std::this_thread::sleep_for(hold / 2);
        point();
        std::this_thread::sleep_for(hold - hold / 2);
        point();
    });
}

SimulatedVoiceroid::SimulatedVoiceroid(platform::SimulatedDesktop& desktop) : desktop_(desktop) {
    // As the program lays them out: the buttons two "TkChild" levels down, the play button
    // 16 and the stop button 108 from the window's left, both 62 above its bottom.
    const platform::WindowRect window{100, 200, 600, 700};
    const platform::WindowHandle main = desktop_.Add(
        0, QStringLiteral("TkTopLevel"), QStringLiteral("VOICEROID＋ 結月ゆかり"), window);
    const platform::WindowHandle outer = desktop_.Add(main, QStringLiteral("TkChild"), QString());
    const platform::WindowHandle inner = desktop_.Add(outer, QStringLiteral("TkChild"), QString());
    // With the bottom at 700, top is 638; the play button spans 116 to 196, which is 16 from the
    // window's left edge at 100.
    const int top = window.bottom - 62;
    play_ = desktop_.Add(inner, QStringLiteral("Button"), QString(), {116, top, 196, top + 30});
    desktop_.Add(inner, QStringLiteral("Button"), QString(), {208, top, 288, top + 30});
    // Only posts to the play button record a line, with the clipboard at that moment; every post,
    // the stop button's too, reaches the hand-over point.
    desktop_.onPost = [this](const platform::SimulatedDesktop::Posted& posted) {
        if (posted.window == play_) {
            std::lock_guard<std::mutex> lock(mutex_);
            heard_.push_back({posted.clipboard, Clock::now()});
        }
        if (point_) point_();
    };
    // The desktop keeps every message; a soak posts hundreds of thousands.
    desktop_.ClearPosted();
}

std::vector<Utterance> SimulatedVoiceroid::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Utterance> taken;
    taken.swap(heard_);
    // Clearing the desktop's messages on every take keeps memory bounded over a long soak.
    desktop_.ClearPosted();
    return taken;
}

void SimulatedVoiceroid::SetOnPost(HandOverPoint point) {
    point_ = std::move(point);
}

QString Marker(int i) {
    // Zero-padded to six digits, so Marker(123) gives "M000123" and the map's text order matches
    // write order.
    return QStringLiteral("M%1").arg(i, 6, 10, QChar(u'0'));
}

void Ledger::Expect(const QString& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts the marker, so Order follows call order: 0, 1, 2, and so on.
    Entry& entry = entries_[marker];
    entry.Order = static_cast<int>(entries_.size()) - 1;
    entry.Written = Clock::now();
}

void Ledger::Heard(const QString& text, Clock::time_point at) {
    Count(text, at, false);
}

void Ledger::Reported(const QString& text) {
    Count(text, Clock::now(), true);
}

void Ledger::Count(const QString& text, Clock::time_point at, bool reported) {
    static const QRegularExpression marker(QStringLiteral("M\\d{6}"));
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QRegularExpressionMatch& match : marker.globalMatch(text)) {
        const auto found = entries_.find(match.captured());
        if (found == entries_.end()) {
            // A marker that was never expected counts as unknown, and any unknown fails Report.
            ++unknown_;
            continue;
        }
        Entry& entry = found->second;
        const bool first = entry.Heard + entry.Reported == 0;
        ++(reported ? entry.Reported : entry.Heard);
        // Only the first hearing or report of a marker sets First and is checked for order; later
        // ones only raise the counts.
        if (!first) continue;
        entry.First = at;
        // A marker written before the highest one already heard is out of order: orders heard 0,
        // 2, 1 count one, when 1 arrives after 2.
        if (entry.Order < highestHeard_) ++outOfOrder_;
        highestHeard_ = std::max(highestHeard_, entry.Order);
    }
}

void Ledger::Withdraw(const QString& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(marker);
    if (found != entries_.end()) found->second.Withdrawn = true;
}

void Ledger::Optional(const QString& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(marker);
    if (found != entries_.end()) found->second.Optional = true;
}

bool Ledger::AllHeard() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A marker that is withdrawn or optional counts as settled even if it is never heard.
    return std::all_of(entries_.begin(), entries_.end(), [](const auto& entry) {
        return entry.second.Heard + entry.second.Reported > 0 || entry.second.Withdrawn ||
               entry.second.Optional;
    });
}

QStringList Ledger::Missing(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList missing;
    for (const auto& [marker, entry] : entries_) {
        // Because of the zero padding, the map yields the earliest written missing markers first.
        if (missing.size() >= count) break;
        if (entry.Heard + entry.Reported == 0 && !entry.Withdrawn && !entry.Optional) {
            missing << marker;
        }
    }
    return missing;
}

int Ledger::TimesHeard(const QString& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(marker);
    return found == entries_.end() ? 0 : found->second.Heard + found->second.Reported;
}

bool Ledger::Report(const QString& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    int spoken = 0, reported = 0, lost = 0, twice = 0, withdrawn = 0, withdrawnHeard = 0;
    int optional = 0, optionalHeard = 0;
    std::vector<double> latencies;
    for (const auto& [marker, entry] : entries_) {
        const int times = entry.Heard + entry.Reported;
        // Withdrawn markers are left out of lost, twice and latency; hearing one counts only
        // against withdrawnHeard.
        if (entry.Withdrawn) {
            ++withdrawn;
            if (times > 0) ++withdrawnHeard;
            continue;
        }
        if (times > 1) ++twice;
        if (entry.Optional) {
            ++optional;
            if (times > 0) ++optionalHeard;
        }
        if (times == 0) {
            if (!entry.Optional) ++lost;
            continue;
        }
        // A marker that was only reported counts as accounted for but adds no latency.
        if (entry.Heard == 0) {
            ++reported;
            continue;
        }
        ++spoken;
        // Latency runs from Expect to the first hearing; if a report came first, First holds the
        // report's time instead.
        latencies.push_back(
            std::chrono::duration<double, std::milli>(entry.First - entry.Written).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double share) {
        if (latencies.empty()) return 0.0;
        // Index is floor(share × (n − 1)): with 101 latencies, p99 is index 99 and the median is
        // index 50.
        const auto index = static_cast<size_t>(share * static_cast<double>(latencies.size() - 1));
        return latencies[index];
    };
    std::printf(
        "%s: sent %zu, spoken %d, reported %d, lost %d, twice %d, out of order %d, unknown %d; "
        "latency ms median %.0f, p99 %.0f, worst %.0f\n",
        qPrintable(name), entries_.size(), spoken, reported, lost, twice, outOfOrder_, unknown_,
        at(0.5), at(0.99), latencies.empty() ? 0.0 : latencies.back());
    if (withdrawn > 0) {
        std::printf("%s: not to be spoken (there when reading stopped) %d, of them spoken %d\n",
                    qPrintable(name), withdrawn, withdrawnHeard);
    }
    if (optional > 0) {
        std::printf("%s: written while a Stop or Start ran (spoken or not) %d, of them spoken %d\n",
                    qPrintable(name), optional, optionalHeard);
    }
    std::fflush(stdout);
    // Hearing an optional marker is allowed, but hearing it twice still fails the run through
    // twice.
    return lost == 0 && twice == 0 && outOfOrder_ == 0 && unknown_ == 0 && withdrawnHeard == 0;
}

SoakProgram::SoakProgram(Voice voice) : voice_(voice) {
    // The endpoint is set before the speech list is built, so Bouyomi-chan is found at the peer's
    // port.
    system_->BouyomiEndpoint = testsupport::Loopback(peer_.Port());
    if (voice_ == Voice::Voiceroid) {
        voiceroid_ = std::make_unique<SimulatedVoiceroid>(desktop_);
        auto change = system_.Change();
        change->Windows = &desktop_;
        // The hand-over lets the program work for 100 and 500 ms; here a tenth of that, so
        // that a soak of thousands of lines takes minutes, and the lines written meanwhile
        // still land inside hand-overs.
        change->Wait = [](int ms) {
            // ms × 100 µs is a tenth: the 500 ms wait becomes 50 ms.
            std::this_thread::sleep_for(std::chrono::microseconds(ms * 100));
        };
    }
    speech::SpeechListBuild();
    settings::DeviceCatalogSet(app::SpeechDeviceCatalog());
    dictionary::TransLists.clear();
    // Defaults are applied after the device catalog and speech list exist, and the device index is
    // set after the defaults so they do not overwrite it.
    settings::SetupDefault(settings::IdSetup);
    settings::IdSetup.SpeechIndex =
        voice_ == Voice::Voiceroid ? testsupport::DeviceOfType(speech::TSpeechType::stVOCALOIDP)
                                   : testsupport::BouyomiIndex();
    settings::IdSetup.ChatUse = false;
    settings::IdSetup.SkypeUse = false;
    // What the window does at its start for a Bouyomi-chan device.
    if (voice_ == Voice::Bouyomi) speech::bouyomi::BouyomiStart(false, QString());
}

SoakProgram::~SoakProgram() {
    // Clearing the hand-over point first stops callbacks from reaching a test's objects while
    // members are destroyed.
    InsideHandOvers({}, 0);
    if (voice_ == Voice::Bouyomi) speech::bouyomi::BouyomiClose(false);
}

std::vector<Utterance> SoakProgram::Take() {
    return voiceroid_ ? voiceroid_->Take() : peer_.Take();
}

void SoakProgram::HearInto(Ledger& ledger) {
    for (const Utterance& utterance : Take()) ledger.Heard(utterance.Text, utterance.At);
}

void SoakProgram::InsideHandOvers(HandOverPoint point, unsigned seed) {
    if (voiceroid_) {
        voiceroid_->SetOnPost(std::move(point));
    } else {
        peer_.HoldConnections(std::move(point), seed);
    }
}

void PrintSeed(const QString& name, const SoakOptions& options, const char* mode) {
    // Prints a command line that repeats the run with the same mode, message count, seed and
    // voice.
    std::printf("%s: seed %u (again: koemori_soak %s --messages %d --seed %u%s)\n",
                qPrintable(name), options.Seed, mode, options.Messages, options.Seed,
                options.Through == Voice::Voiceroid ? " --voice voiceroid" : "");
    std::fflush(stdout);
}

void ListenUntilHeard(Ledger& ledger, const std::atomic<bool>& written,
                      const std::function<void()>& hear, Clock::duration grace) {
    QEventLoop loop;
    QTimer listen;
    listen.setInterval(20);
    // The grace deadline starts only on the first tick after written is set, so the time spent
    // writing never uses it up.
    Clock::time_point deadline = Clock::time_point::max();
    QObject::connect(&listen, &QTimer::timeout, [&] {
        hear();
        if (!written) return;
        if (deadline == Clock::time_point::max()) deadline = Clock::now() + grace;
        // hear runs before the check, so utterances that arrive on the last tick still count
        // toward AllHeard.
        if (ledger.AllHeard() || Clock::now() > deadline) loop.quit();
    });
    listen.start();
    loop.exec();
}

}  // namespace soak
