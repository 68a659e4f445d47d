/*
 * Starts a private pulseaudio daemon whose runtime, state and home folders all point into a
 * temporary folder, with an anonymous native socket and one null sink there, and reports Ok only
 * once that sink can be queried. Stop and Resume freeze and thaw the daemon with SIGSTOP and
 * SIGCONT. Destruction resumes it, then kills it and waits up to five seconds.
 */
#pragma once

#include <signal.h>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "speech/audio/SoundServer.h"
#include "speech/sapi/VoiceRuntime.h"

namespace speech::audio::test {

// A PulseAudio server of the caller's own, in its own runtime folder and with one null sink,
// that can be stopped (SIGSTOP) and resumed without disturbing anybody else's sound.
class OwnSoundServer {
public:
    OwnSoundServer() {
        // Without the executable the constructor returns at once and ok_ stays false, so callers
        // must check Ok() before using Address().
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) return;
        const QString folder = dir_.path();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Pointing all four variables at dir_ makes the daemon keep its socket, state and cookie
        // files under the temporary folder instead of the user's.
        for (const char* name :
             {"PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_RUNTIME_DIR", "HOME"}) {
            environment.insert(QString::fromLatin1(name), folder);
        }
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // "-n" skips the default startup script, so only the two modules loaded with -L exist: the
        // socket at <folder>/native, which Address() names, and the sink named by Sink().
        process_.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
             QStringLiteral("--use-pid-file=no"), QStringLiteral("--exit-idle-time=-1"),
             QStringLiteral("--disallow-exit"), QStringLiteral("--log-level=error"),
             QStringLiteral("-L"),
             QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + folder +
                 QStringLiteral("/native"),
             QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=") + Sink()});
        if (!process_.waitForStarted(5000)) return;
        // The socket comes up some time after the process starts: it is polled every 50 ms for up
        // to 10 s, each query with a 1000 ms limit, and a SoundServerError meanwhile only means
        // "not yet".
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                if (QuerySoundServer(Address(), 1000).HasSink(Sink())) {
                    ok_ = true;
                    return;
                }
            } catch (const SoundServerError&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~OwnSoundServer() {
        Resume();
        process_.kill();
        process_.waitForFinished(5000);
    }
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    bool Ok() const { return ok_; }
    QString Address() const {
        return QStringLiteral("unix:") + dir_.path() + QStringLiteral("/native");
    }
    static QString Sink() { return QStringLiteral("koemori_stall"); }

    void Stop() { Signal(SIGSTOP); }
    void Resume() { Signal(SIGCONT); }

private:
    // processId() is 0 when no process is running, so signals are skipped for a server that never
    // started.
    void Signal(int signal) {
        if (process_.processId() > 0) ::kill(static_cast<pid_t>(process_.processId()), signal);
    }

    QTemporaryDir dir_;
    QProcess process_;
    bool ok_ = false;
};

}  // namespace speech::audio::test
