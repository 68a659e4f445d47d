#include "platform/WineWindowSystem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

// GIO names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

#include "platform/Launch.h"
#include "winebridge/Protocol.h"

namespace platform {

namespace {

constexpr int kSlotShift = 32;
constexpr WindowHandle kWindowMask = 0xFFFFFFFFu;
// A bridge that has not greeted by then is given up, even if it is still starting.
constexpr int kStartLimitMs = 60000;

QByteArray Text(const std::optional<QString>& text) {
    if (!text) return QByteArrayLiteral("-");
    return QByteArray::fromStdString(winebridge::EncodeText(text->toUtf8().toStdString()));
}

}  // namespace

// One bridge process in one prefix. A request is sent first and its answer collected after,
// so that the bridges of several prefixes are asked at once and waited for under one deadline.
// The bridge answers in order; answers to requests whose answer was not waited for (another
// prefix's came first, or the bridge was still starting) are read and dropped before the next.
class WineWindowSystem::Bridge {
public:
    explicit Bridge(QString prefix) : prefix_(std::move(prefix)) {}
    ~Bridge() { Stop(); }

    const QString& Prefix() const { return prefix_; }
    // The Wine loader for this prefix; empty for the set-up's.
    void SetLoader(const QString& loader) { loader_ = loader; }
    const QString& Loader() const { return loader_; }
    bool Ready() const { return ready_ && process_ && process_->state() == QProcess::Running; }

    // Sends request, starting the bridge if it may be; false with *why set (or empty, when
    // there is nothing new to tell) when the prefix cannot be asked now. Never waits for the
    // bridge.
    bool Send(const Setup& setup, const QByteArray& request, QString* why) {
        if (!Running(setup, why)) return false;
        process_->write(request + '\n');
        // A request of several lines is answered line by line; the last answer is its own.
        owed_ += static_cast<int>(request.count('\n')) + 1;
        return true;
    }

    // The answer line to the request sent last, waiting for it until deadline; nullopt with
    // *why set when there is none.
    std::optional<QByteArray> Receive(const Setup& setup, const QDeadlineTimer& deadline,
                                      QString* why) {
        if (!process_ || owed_ == 0) return std::nullopt;
        for (;;) {
            if (!LineBy(deadline)) {
                TimedOut(setup, why);
                return std::nullopt;
            }
            QByteArray line = process_->readLine();
            line.chop(1);
            if (!ready_) {
                if (!Greeting(line)) {
                    *why = NoStart();
                    Fail(setup);
                    return std::nullopt;
                }
                ready_ = true;
                continue;
            }
            if (--owed_ == 0) return line;
        }
    }

    // The text SetClipboardText last put on this prefix's clipboard, with the sequence number
    // the bridge left there; gone with the bridge, whose successor may run in a new Wine.
    struct Placement {
        QString text;
        std::uint32_t sequence = 0;
    };
    std::optional<Placement> placed;

    void Stop() {
        placed.reset();
        if (!process_) return;
        // The bridge ends when its input closes; one that does not is ended.
        process_->closeWriteChannel();
        if (!process_->waitForFinished(200)) {
            process_->kill();
            process_->waitForFinished(1000);
        }
        process_.reset();
        ready_ = false;
        owed_ = 0;
    }

private:
    // Whether a whole line has come from the bridge by deadline (an expired one still reads
    // what the pipe holds).
    bool LineBy(const QDeadlineTimer& deadline) {
        while (!process_->canReadLine()) {
            const auto left = static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
            if (!process_->waitForReadyRead(left)) return process_->canReadLine();
        }
        return true;
    }

    void TimedOut(const Setup& setup, QString* why) {
        if (process_->state() == QProcess::NotRunning) {
            *why = Ended();
            Fail(setup);
        } else if (ready_) {
            *why = QStringLiteral(
                       "The Wine bridge in %1 did not answer within %2 ms; it is started again "
                       "at a later use.")
                       .arg(prefix_)
                       .arg(setup.timeoutMs);
            Fail(setup);
        } else if (started_.hasExpired()) {
            *why = NoStart();
            Fail(setup);
        } else {
            // A prefix whose Wine is not running yet takes seconds to come up: the bridge goes
            // on starting while the caller gets "no window", and within the retry pause it is
            // only looked at, so that a long walk of lookups waits for it once.
            retryAt_ = QDeadlineTimer(setup.retryAfterMs);
        }
    }

    void Fail(const Setup& setup) {
        placed.reset();
        if (process_) {
            // Killed, it is gone at once; the wait only collects it.
            process_->kill();
            process_->waitForFinished(200);
            process_.reset();
        }
        ready_ = false;
        owed_ = 0;
        retryAt_ = QDeadlineTimer(setup.retryAfterMs);
    }

    // Whether the bridge may be sent a request now, starting it if it may be.
    bool Running(const Setup& setup, QString* why) {
        if (process_ && process_->state() == QProcess::NotRunning) {
            *why = Ended();
            Fail(setup);
            return false;
        }
        if (ready_) return true;
        if (process_) {
            // Still starting: asked again only after the retry pause, unless its greeting has
            // come in the meantime.
            if (retryAt_.hasExpired()) return true;
            const QDeadlineTimer now(0);
            while (LineBy(now)) {
                QByteArray line = process_->readLine();
                line.chop(1);
                if (!ready_) {
                    if (!Greeting(line)) {
                        *why = NoStart();
                        Fail(setup);
                        return false;
                    }
                    ready_ = true;
                } else if (owed_ > 0) {
                    --owed_;
                }
            }
            return ready_;
        }
        if (!retryAt_.hasExpired()) return false;
        return Start(setup, why);
    }

    QString NoStart() const {
        return QStringLiteral("The Wine bridge could not start in %1.").arg(prefix_);
    }

    QString Ended() const {
        if (ready_) return QStringLiteral("The Wine bridge in %1 ended.").arg(prefix_);
        if (process_ && process_->error() == QProcess::FailedToStart) {
            return QStringLiteral("Wine (%1) could not be started.").arg(process_->program());
        }
        return NoStart();
    }

    static bool Greeting(const QByteArray& line) {
        return line.trimmed().startsWith(
            QByteArray::fromStdString(std::string(winebridge::kGreeting)));
    }

    // Starts the bridge without waiting for it: its greeting and answers are read later.
    bool Start(const Setup& setup, QString* why) {
        const QString wine = loader_.isEmpty() ? setup.wine : loader_;
        if (wine.isEmpty()) {
            *why = QStringLiteral(
                "Wine is not installed, so the windows of VOICEROID and Bouyomi-chan cannot be "
                "reached (install the packages wine and wine64).");
            retryAt_ = QDeadlineTimer(setup.retryAfterMs);
            return false;
        }
        // Wine would make a missing prefix, which takes many seconds and leaves a prefix the
        // user never asked for: only an existing one is used.
        if (!QFileInfo::exists(prefix_ + QStringLiteral("/system.reg"))) {
            *why = QStringLiteral("There is no Wine prefix at %1.").arg(prefix_);
            retryAt_ = QDeadlineTimer(setup.retryAfterMs);
            return false;
        }
        const QString bridge = IsWin32Prefix(prefix_) ? setup.bridge32 : setup.bridge64;
        if (bridge.isEmpty() || !QFileInfo(bridge).isFile()) {
            *why = QStringLiteral("The Wine bridge %1 is missing.")
                       .arg(bridge.isEmpty() ? QStringLiteral("program") : bridge);
            retryAt_ = QDeadlineTimer(setup.retryAfterMs);
            return false;
        }
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), prefix_);
        // The prefix decides its own bitness; Wine's messages would only fill our stderr.
        env.remove(QStringLiteral("WINEARCH"));
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        process_->setProcessEnvironment(env);
        process_->setStandardErrorFile(QProcess::nullDevice());
        // The bridge, the wineserver it may start and Wine's services live long.
        KeepDescriptorsFromChild(*process_);
        // An argument list: nothing here is ever read by a shell. The start is not waited for:
        // a loader that cannot be run shows as the process ending.
        process_->start(wine, {bridge});
        if (process_->state() == QProcess::NotRunning) {
            *why = Ended();
            Fail(setup);
            return false;
        }
        started_ = QDeadlineTimer(kStartLimitMs);
        retryAt_ = QDeadlineTimer(0);
        return true;
    }

    QString prefix_;
    QString loader_;
    std::unique_ptr<QProcess> process_;
    bool ready_ = false;
    int owed_ = 0;  // answers still to come, the last one to the latest request
    QDeadlineTimer retryAt_{0};
    QDeadlineTimer started_;
};

WineWindowSystem::WineWindowSystem(Setup setup) : setup_(std::move(setup)) {
    const QStringList prefixes = setup_.prefixes;
    setup_.prefixes.clear();
    for (const QString& p : prefixes) AddPrefix(p);
}

WineWindowSystem::~WineWindowSystem() = default;

WineWindowSystem::Setup WineWindowSystem::DefaultSetup() {
    Setup setup;
    setup.wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    // Beside the program in the build tree; in lib/koemori below an installed one.
    const QString programFolder = QCoreApplication::applicationDirPath();
    for (const QString& folder :
         {programFolder, programFolder + QStringLiteral("/../lib/koemori")}) {
        const QString b64 = folder + QStringLiteral("/koemori-bridge64.exe");
        if (QFileInfo(b64).isFile()) {
            setup.bridge64 = QFileInfo(b64).canonicalFilePath();
            const QString b32 = folder + QStringLiteral("/koemori-bridge32.exe");
            if (QFileInfo(b32).isFile()) setup.bridge32 = QFileInfo(b32).canonicalFilePath();
            break;
        }
    }
    setup.searchDefaultPrefix = true;
    return setup;
}

void WineWindowSystem::AddPrefix(const QString& prefix, const QString& loader) {
    const QString clean = QDir::cleanPath(QDir(prefix).absolutePath());
    for (const auto& b : bridges_) {
        if (b->Prefix() != clean) continue;
        // The first program that names a loader for the prefix decides (from the next start).
        if (b->Loader().isEmpty()) b->SetLoader(loader);
        return;
    }
    bridges_.push_back(std::make_unique<Bridge>(clean));
    bridges_.back()->SetLoader(loader);
    setup_.prefixes.append(clean);
}

void WineWindowSystem::AddProgram(const QString& path) {
    if (path.isEmpty() || programsSeen_.contains(path)) return;
    const QFileInfo info(path);
    if (!info.isFile()) return;  // looked at again once it exists
    programsSeen_.insert(path);
    if (path.endsWith(QStringLiteral(".desktop"))) {
        const std::optional<WineCommand> wine = MenuEntryWine(path);
        AddPrefix(wine && wine->prefix ? *wine->prefix : DefaultWinePrefix(),
                  wine ? wine->loader : QString());
    } else if (const std::optional<QString> prefix = PrefixAbove(path)) {
        AddPrefix(*prefix);
    }
}

QStringList WineWindowSystem::Prefixes() const {
    return setup_.prefixes;
}

void WineWindowSystem::StopBridges() {
    for (const auto& b : bridges_) b->Stop();
}

void WineWindowSystem::EnsureDefaultPrefix() {
    if (!setup_.searchDefaultPrefix || defaultAdded_) return;
    defaultAdded_ = true;
    // After the prefixes of the programs named so far: the one a plain "wine program.exe" uses.
    AddPrefix(DefaultWinePrefix());
}

void WineWindowSystem::Tell(const QString& text) {
    if (text.isEmpty() || told_.contains(text)) return;
    told_.insert(text);
    emit Notice(text);
}

bool WineWindowSystem::BridgeUp() const {
    return std::any_of(bridges_.begin(), bridges_.end(), [](const auto& b) { return b->Ready(); });
}

namespace {

// The request lines that end with verb and text, sent as one request: a text longer than a line
// goes in pieces, each line after the other, and counts only when the last is answered.
QByteArray ClipboardRequest(const QString& text, std::string_view verb) {
    QByteArray request;
    for (const std::string& line :
         winebridge::ClipboardRequests(text.toUtf8().toStdString(), verb)) {
        if (!request.isEmpty()) request += '\n';
        request += QByteArray::fromStdString(line);
    }
    return request;
}

}  // namespace

bool WineWindowSystem::SetClipboardText(const QString& text) {
    const QByteArray request = ClipboardRequest(text, "setclip");
    if (request.isEmpty()) return false;
    std::vector<Request> requests;
    for (std::size_t slot = 0; slot < bridges_.size(); ++slot) {
        bridges_[slot]->placed.reset();
        // A prefix whose bridge is not up has had no window found: no hand-over goes there.
        if (bridges_[slot]->Ready()) requests.push_back({slot, request});
    }
    bool set = false;
    AskInOrder(requests, [&](std::size_t slot, const QList<QByteArray>& fields) {
        std::uint64_t sequence = 0;
        if (fields.size() == 2 && fields.front() == "1" &&
            winebridge::ParseUnsigned(fields.back().toStdString(), UINT32_MAX, &sequence)) {
            bridges_[slot]->placed = Bridge::Placement{text, static_cast<std::uint32_t>(sequence)};
            set = true;
        }
        return false;  // every prefix gets it
    });
    return set;
}

bool WineWindowSystem::RestoreClipboardText(const QString& placed, const QString& saved) {
    std::vector<Request> requests;
    for (std::size_t slot = 0; slot < bridges_.size(); ++slot) {
        std::optional<Bridge::Placement> mark = std::exchange(bridges_[slot]->placed, {});
        // Only where placed is what this program put there last: elsewhere it would compare
        // with another text's sequence number.
        if (!mark || mark->text != placed || !bridges_[slot]->Ready()) continue;
        const QByteArray request =
            ClipboardRequest(saved, "restoreclip " + std::to_string(mark->sequence));
        if (!request.isEmpty()) requests.push_back({slot, request});
    }
    bool restored = false;
    AskInOrder(requests, [&](std::size_t, const QList<QByteArray>& fields) {
        restored |= fields.size() == 1 && fields.front() == "1";
        return false;  // every prefix gets it
    });
    return restored;
}

std::optional<QString> WineWindowSystem::ClipboardText() {
    std::vector<Request> requests;
    for (std::size_t slot = 0; slot < bridges_.size(); ++slot) {
        if (bridges_[slot]->Ready()) requests.push_back({slot, "getclip"});
    }
    std::optional<QString> text;
    AskInOrder(requests, [&](std::size_t, const QList<QByteArray>& fields) {
        if (fields.size() != 1) return false;
        std::string utf8;
        bool absent = false;
        if (!winebridge::DecodeText(fields.front().toStdString(), &utf8, &absent)) return false;
        text = absent ? QString() : QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        return true;
    });
    return text;
}

bool WineWindowSystem::AskInOrder(const std::vector<Request>& requests, const Take& take) {
    // Every request goes out before any answer is waited for: the prefixes work on them at
    // once, and hung ones cost the one time-out of the whole call, not one each.
    std::vector<bool> sent(requests.size(), false);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        if (r.slot >= bridges_.size()) continue;
        QString why;
        sent[i] = bridges_[r.slot]->Send(setup_, r.line, &why);
        Tell(why);
    }
    const QDeadlineTimer deadline(setup_.timeoutMs);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!sent[i]) continue;
        QString why;
        const std::optional<QByteArray> answer =
            bridges_[requests[i].slot]->Receive(setup_, deadline, &why);
        if (!answer) {
            Tell(why);
            continue;
        }
        QList<QByteArray> fields = answer->split(' ');
        if (fields.isEmpty() || fields.front() != "ok") continue;
        fields.removeFirst();
        // The first answer in search order that counts: the prefixes after it may still be
        // working, and their answers are dropped when they come.
        if (take(requests[i].slot, fields)) return true;
    }
    return false;
}

std::optional<QList<QByteArray>> WineWindowSystem::Ask(std::size_t slot,
                                                       const QByteArray& request) {
    std::optional<QList<QByteArray>> result;
    AskInOrder({{slot, request}}, [&](std::size_t, const QList<QByteArray>& fields) {
        result = fields;
        return true;
    });
    return result;
}

namespace {

// A window in an answer: its low 32 bits, all that names a window (an older bridge gives the
// whole 64-bit handle, sign-extended past 2^31).
WindowHandle HandleIn(std::size_t slot, const QList<QByteArray>& fields) {
    if (fields.size() != 1) return 0;
    std::uint32_t window = 0;
    if (!winebridge::ParseWindow(fields.front().toStdString(), &window) || window == 0) return 0;
    return (static_cast<WindowHandle>(slot + 1) << kSlotShift) | window;
}

// The prefix's place and the window's own handle; false for a handle not of ours.
bool Split(WindowHandle handle, std::size_t count, std::size_t* slot, WindowHandle* window) {
    const WindowHandle tag = handle >> kSlotShift;
    if (tag == 0 || tag > count) return false;
    *slot = static_cast<std::size_t>(tag - 1);
    *window = handle & kWindowMask;
    return true;
}

}  // namespace

WindowHandle WineWindowSystem::FirstWindow(const std::vector<Request>& requests) {
    WindowHandle window = 0;
    AskInOrder(requests, [&](std::size_t slot, const QList<QByteArray>& fields) {
        window = HandleIn(slot, fields);
        return window != 0;
    });
    return window;
}

WindowHandle WineWindowSystem::FindWindow(const std::optional<QString>& className,
                                          const std::optional<QString>& caption) {
    EnsureDefaultPrefix();
    const QByteArray request = "find " + Text(className) + ' ' + Text(caption);
    std::vector<Request> requests;
    for (std::size_t slot = 0; slot < bridges_.size(); ++slot) requests.push_back({slot, request});
    return FirstWindow(requests);
}

WindowHandle WineWindowSystem::FindWindowEx(WindowHandle parent, WindowHandle childAfter,
                                            const std::optional<QString>& className,
                                            const std::optional<QString>& caption) {
    EnsureDefaultPrefix();
    std::size_t slot = 0;
    WindowHandle parentWindow = 0;
    WindowHandle afterWindow = 0;
    const QByteArray texts = Text(className) + ' ' + Text(caption);
    if (parent) {
        if (!Split(parent, bridges_.size(), &slot, &parentWindow)) return 0;
        if (childAfter) {
            std::size_t afterSlot = 0;
            if (!Split(childAfter, bridges_.size(), &afterSlot, &afterWindow) || afterSlot != slot)
                return 0;
        }
        const auto fields = Ask(slot, "findex " + QByteArray::number(parentWindow) + ' ' +
                                          QByteArray::number(afterWindow) + ' ' + texts);
        return fields ? HandleIn(slot, *fields) : 0;
    }
    // Top-level windows: the prefixes in search order, going on after childAfter's.
    if (childAfter && !Split(childAfter, bridges_.size(), &slot, &afterWindow)) return 0;
    std::vector<Request> requests;
    for (; slot < bridges_.size(); ++slot, afterWindow = 0) {
        requests.push_back({slot, "findex 0 " + QByteArray::number(afterWindow) + ' ' + texts});
    }
    return FirstWindow(requests);
}

bool WineWindowSystem::GetWindowRect(WindowHandle window, WindowRect* rect) {
    *rect = WindowRect{};
    std::size_t slot = 0;
    WindowHandle own = 0;
    if (!Split(window, bridges_.size(), &slot, &own)) return false;
    const auto fields = Ask(slot, "rect " + QByteArray::number(own));
    if (!fields || fields->size() != 4) return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = (*fields)[i].toInt(&ok);
        if (!ok) return false;
    }
    *rect = WindowRect{values[0], values[1], values[2], values[3]};
    return true;
}

bool WineWindowSystem::PostMessage(WindowHandle window, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam) {
    std::size_t slot = 0;
    WindowHandle own = 0;
    if (!Split(window, bridges_.size(), &slot, &own)) return false;
    const auto fields =
        Ask(slot, "post " + QByteArray::number(own) + ' ' + QByteArray::number(message) + ' ' +
                      QByteArray::number(static_cast<qulonglong>(wParam)) + ' ' +
                      QByteArray::number(static_cast<qlonglong>(lParam)));
    return fields && fields->size() == 1 && fields->front() == "1";
}

namespace {

// A leading "~" or "~/" as the shell expands it.
QString ExpandHome(const QString& word) {
    if (word == QStringLiteral("~") || word.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + word.mid(1);
    return word;
}

bool IsLoaderName(const QString& name) {
    static const QRegularExpression loader(
        QStringLiteral("^wine(64)?(-(stable|development|devel|staging))?$"));
    return loader.match(name).hasMatch();
}

QString BaseName(const QString& word) {
    return word.mid(word.lastIndexOf(u'/') + 1);
}

// Splits a command line as sh does when it is one simple command: words, quoting and
// backslashes. nullopt for anything else the shell would act on (expansions, globs, several
// commands, redirections, comments, a quote left open).
std::optional<QStringList> SplitSimple(const QString& line) {
    QStringList words;
    QString word;
    bool inWord = false;
    enum { Plain, Single, Double } quote = Plain;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quote == Single) {
            if (c == u'\'') {
                quote = Plain;
            } else {
                word += c;
            }
            continue;
        }
        if (quote == Double) {
            if (c == u'"') {
                quote = Plain;
            } else if (c == u'$' || c == u'`') {
                return std::nullopt;
            } else if (c == u'\\' && i + 1 < line.size() &&
                       QStringLiteral("\"\\$`").contains(line[i + 1])) {
                word += line[++i];
            } else if (c == u'\\' && i + 1 < line.size() && line[i + 1] == u'\n') {
                return std::nullopt;
            } else {
                word += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inWord) words << word;
            word.clear();
            inWord = false;
            continue;
        }
        if (QStringLiteral("$`;&|<>()*?[]{}\n").contains(c) || (c == u'#' && !inWord)) {
            return std::nullopt;
        }
        inWord = true;
        if (c == u'\'') {
            quote = Single;
        } else if (c == u'"') {
            quote = Double;
        } else if (c == u'\\') {
            if (i + 1 >= line.size() || line[i + 1] == u'\n') return std::nullopt;
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (quote != Plain) return std::nullopt;
    if (inWord) words << word;
    return words;
}

// Reads NAME=VALUE words from at; the last WINEPREFIX is the one the command gets.
void ReadAssignments(const QStringList& words, qsizetype* at, WineCommand* wine) {
    static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
    for (; *at < words.size() && assignment.match(words[*at]).hasMatch(); ++*at) {
        const QString& w = words[*at];
        if (w.startsWith(QStringLiteral("WINEPREFIX="))) wine->prefix = w.mid(11);
    }
}

// The options of env(1) before its assignments; false for one that is not understood here
// (-S splits a string into more words, for one).
bool ReadEnvOptions(const QStringList& words, qsizetype* at, WineCommand* wine) {
    while (*at < words.size()) {
        const QString& w = words[*at];
        if (w == QStringLiteral("--")) {
            ++*at;
            return true;
        }
        if (w == QStringLiteral("-") || w == QStringLiteral("-i") ||
            w == QStringLiteral("--ignore-environment")) {
            wine->prefix.reset();  // an empty environment: nothing inherited
            ++*at;
            continue;
        }
        QString unset;
        if (w == QStringLiteral("-u") || w == QStringLiteral("--unset")) {
            if (*at + 1 >= words.size()) return false;
            unset = words[*at + 1];
            *at += 2;
        } else if (w.startsWith(QStringLiteral("--unset="))) {
            unset = w.mid(8);
            ++*at;
        } else if (w.startsWith(QStringLiteral("-u"))) {
            unset = w.mid(2);
            ++*at;
        } else if (w == QStringLiteral("-C") || w == QStringLiteral("--chdir")) {
            if (*at + 1 >= words.size()) return false;
            *at += 2;
            continue;
        } else if (w.startsWith(QStringLiteral("--chdir=")) || w.startsWith(QStringLiteral("-C"))) {
            ++*at;
            continue;
        } else if (w.startsWith(u'-')) {
            return false;
        } else {
            return true;
        }
        if (unset == QStringLiteral("WINEPREFIX")) wine->prefix.reset();
    }
    return true;
}

// What a command line starts: env's or the shell's assignments up to the command (a
// WINEPREFIX= after it is an argument of the program), and the command when it is a Wine
// loader. shell: the words come from sh -c, where leading assignments count too.
bool ReadCommand(const QStringList& words, bool shell, WineCommand* wine) {
    qsizetype at = 0;
    if (shell) ReadAssignments(words, &at, wine);
    if (at < words.size() && BaseName(words[at]) == QStringLiteral("env")) {
        ++at;
        if (!ReadEnvOptions(words, &at, wine)) return false;
        ReadAssignments(words, &at, wine);
    }
    if (at >= words.size()) return false;
    const QString command = ExpandHome(words[at]);
    const QString name = BaseName(command);
    if (!shell && (name == QStringLiteral("sh") || name == QStringLiteral("bash") ||
                   name == QStringLiteral("dash"))) {
        // Only sh -c "<one simple command>", read again as a command line.
        if (words.size() - at != 3 || words[at + 1] != QStringLiteral("-c")) return false;
        const std::optional<QStringList> inner = SplitSimple(words[at + 2]);
        return inner && ReadCommand(*inner, true, wine);
    }
    if (IsLoaderName(name)) {
        // "wine" from PATH is the set-up's own; any other is the one the entry runs.
        if (command.contains(u'/')) {
            wine->loader = QFileInfo(command).absoluteFilePath();
        } else if (name != QStringLiteral("wine")) {
            wine->loader = QStandardPaths::findExecutable(name);
        }
    }
    return true;
}

}  // namespace

std::optional<WineCommand> CommandLineWine(const QStringList& words) {
    WineCommand wine;
    if (!ReadCommand(words, false, &wine)) return std::nullopt;
    if (wine.prefix) {
        *wine.prefix = ExpandHome(*wine.prefix);
        // Wine takes only an absolute prefix; an empty one is none.
        if (wine.prefix->isEmpty()) wine.prefix.reset();
        if (wine.prefix && !wine.prefix->startsWith(u'/')) return std::nullopt;
    }
    return wine;
}

std::optional<WineCommand> MenuEntryWine(const QString& desktopEntry) {
    struct Unref {
        void operator()(gpointer object) const { g_object_unref(object); }
    };
    // GIO reads the Exec line as the desktop does (its escapes, then the quoting).
    const std::unique_ptr<GDesktopAppInfo, Unref> info(
        g_desktop_app_info_new_from_filename(QFile::encodeName(desktopEntry).constData()));
    if (!info) return std::nullopt;
    const char* exec = g_app_info_get_commandline(G_APP_INFO(info.get()));
    if (!exec) return std::nullopt;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec, nullptr, &argv, nullptr)) return std::nullopt;
    QStringList words;
    for (gchar** a = argv; *a; ++a) words << QString::fromUtf8(*a);
    g_strfreev(argv);
    return CommandLineWine(words);
}

std::optional<QString> MenuEntryPrefix(const QString& desktopEntry) {
    const std::optional<WineCommand> wine = MenuEntryWine(desktopEntry);
    return wine ? wine->prefix : std::nullopt;
}

std::optional<QString> PrefixAbove(const QString& file) {
    QDir dir = QFileInfo(file).absoluteDir();
    for (;;) {
        const QString name = dir.dirName();
        if (name == QStringLiteral("drive_c") || name == QStringLiteral("dosdevices")) {
            QDir prefix = dir;
            if (prefix.cdUp() && QFileInfo::exists(prefix.filePath(QStringLiteral("system.reg"))))
                return prefix.absolutePath();
        }
        if (!dir.cdUp()) return std::nullopt;
    }
}

bool IsWin32Prefix(const QString& prefix) {
    QFile reg(prefix + QStringLiteral("/system.reg"));
    if (!reg.open(QIODevice::ReadOnly)) return false;
    // Wine writes the bitness among the first lines of the file's header.
    for (int i = 0; i < 8 && !reg.atEnd(); ++i) {
        const QByteArray line = reg.readLine(256).trimmed();
        if (line.startsWith("#arch=")) return line == "#arch=win32";
    }
    return false;
}

namespace {
bool defaultMade = false;
}  // namespace

WineWindowSystem& WineWindows() {
    static WineWindowSystem windows(WineWindowSystem::DefaultSetup());
    if (!defaultMade) {
        defaultMade = true;
        // The bridges end with the application object, while their pipes can still be waited on.
        qAddPostRoutine([] { WineWindows().StopBridges(); });
    }
    return windows;
}

void NoteWindowsProgram(const QString& menuEntryOrProgramFile) {
    if (auto* wine = dynamic_cast<WineWindowSystem*>(&Windows())) {
        wine->AddProgram(menuEntryOrProgramFile);
    }
}

}  // namespace platform
