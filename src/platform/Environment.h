#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace speech::sapi {
class VoiceRuntime;
}  // namespace speech::sapi
namespace speech::voicevox {
struct VoicevoxOptions;
}  // namespace speech::voicevox

namespace platform {

class WindowSystem;

// A host and port on which another program takes connections.
struct Endpoint {
    QString Host;
    std::uint16_t Port = 0;
};

// What the program takes from the machine it runs on: its folders, clock, locale and identity,
// how it waits, the other programs' windows, where the speech reader listens, the dictionary
// the Japanese reading uses, the voice engines and how long a busy file is waited for. Every
// part left empty is the machine's own. The program reads it through CurrentEnvironment(); a
// test (or the screenshot tool) puts another one in place with an EnvironmentGuard, which is
// the only way to redirect any of these.
struct Environment {
    std::optional<QString> ProgramFolder;
    std::optional<QString> AppDataPath;
    std::optional<QString> CommonStartMenuPath;
    std::optional<QDateTime> Now;
    // A locale string such as "ja_JP.UTF-8", in place of LC_ALL / LC_MESSAGES / LANG.
    std::optional<QString> Locale;
    // The files the machine identity is read from, in order.
    std::optional<QStringList> MachineIdFiles;
    // Blocks for the given milliseconds (for example counts the wait instead).
    std::function<void(int)> Wait;
    // Not owned; it must outlive the guard that put it in place.
    WindowSystem* Windows = nullptr;
    // Where a new Bouyomi-chan client connects.
    std::optional<Endpoint> BouyomiEndpoint;
    // The only folder the MeCab dictionary is taken from.
    std::optional<QString> MecabDictionaryFolder;
    // How long a busy or locked Skype database is waited for.
    std::optional<int> CopyBusyLimitMs;
    // Make the speech service's voice object (Kind 11) and the embedded engine's (Kind 5). A
    // factory that throws stands for a runtime that cannot start.
    std::function<std::unique_ptr<speech::sapi::VoiceRuntime>()> PlatformVoiceRuntime;
    std::function<std::unique_ptr<speech::sapi::VoiceRuntime>()> Sapi5VoiceRuntime;
    // Changes how the VOICEVOX-compatible engines are reached and heard (the sound server,
    // the time-outs, a look at the samples handed to the server).
    std::function<void(speech::voicevox::VoicevoxOptions&)> Voicevox;
};

// The environment in force. The snapshot stays valid for as long as it is held, even when the
// guard that made it ends meanwhile (a worker thread may be reading it).
std::shared_ptr<const Environment> CurrentEnvironment();

// Puts an environment in place for its own lifetime, starting from the one in force (so guards
// nest and a test names only what it changes), and the one before back at its end. Guards end
// in the reverse order of their making.
//
// A published environment never changes: worker threads read their snapshot without a lock.
// A change made through the guard (guard->Locale = …) is made on a copy, which is put in place
// whole at the end of the statement; Change() gathers several changes into one.
class EnvironmentGuard {
public:
    // A copy of the guard's environment to change; put in place when it goes.
    class Edit {
    public:
        explicit Edit(EnvironmentGuard& guard);
        ~Edit();
        Edit(const Edit&) = delete;
        Edit& operator=(const Edit&) = delete;
        Environment* operator->() { return &copy_; }
        Environment& operator*() { return copy_; }

    private:
        EnvironmentGuard& guard_;
        Environment copy_;
    };

    EnvironmentGuard();
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    Edit operator->() { return Edit(*this); }
    Edit Change() { return Edit(*this); }
    // The environment this guard has put in place.
    const Environment& Current() const { return *environment_; }

private:
    void Publish(Environment changed);

    std::shared_ptr<const Environment> environment_;
    std::shared_ptr<const Environment> previous_;  // in force before the first guard
    EnvironmentGuard* below_ = nullptr;            // the guard made before this one
};

}  // namespace platform
