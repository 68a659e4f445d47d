// The bridge: a Windows console program run under Wine, in the prefix of the speech program
// that KOEMORI drives. It looks windows up and posts messages to them on KOEMORI's behalf, one
// request a line on its standard input, one answer a line on its standard output (see
// Protocol.h). It ends when its input ends.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "winebridge/Protocol.h"

namespace {

using winebridge::DecodeText;
using winebridge::EncodeText;

std::optional<std::wstring> Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), n);
    // A window name cannot hold a NUL: the call would see a shorter name than was asked for.
    if (wide.find(L'\0') != std::wstring::npos) return std::nullopt;
    return wide;
}

std::string Utf8(const wchar_t* wide, std::size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), n, nullptr,
                            nullptr);
    }
    return utf8;
}

// A text field: false when malformed; *value stays empty for "-" (match any).
bool TextField(std::string_view field, std::optional<std::wstring>* value) {
    std::string utf8;
    bool absent = false;
    if (!DecodeText(field, &utf8, &absent)) return false;
    if (absent) {
        value->reset();
        return true;
    }
    *value = Wide(utf8);
    return value->has_value();
}

// A window field as the handle this process uses: the 32 bits sign-extended, as Windows does.
bool WindowField(std::string_view field, HWND* window, std::uint32_t* bits = nullptr) {
    std::uint32_t b = 0;
    if (!winebridge::ParseWindow(field, &b)) return false;
    *window = reinterpret_cast<HWND>(winebridge::HandleValue(b));
    if (bits) *bits = b;
    return true;
}

const wchar_t* OrNull(const std::optional<std::wstring>& s) {
    return s ? s->c_str() : nullptr;
}

// Only the low 32 bits: a 64-bit process sees a handle past 2^31 sign-extended.
std::string HandleText(HWND window) {
    return std::to_string(winebridge::HandleBits(reinterpret_cast<std::uintptr_t>(window)));
}

// The window that owns what the bridge puts on the clipboard: without an owner, Windows
// refuses the data. Programs send messages to the clipboard's owner and wait for the answer
// (Wine's clipboard thread does, and any program that empties the clipboard), so the window
// has a thread of its own that always answers, whatever the requests on stdin are doing.
HWND clipboardOwner = nullptr;

DWORD WINAPI ClipboardOwnerThread(void* ready) {
    clipboardOwner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    SetEvent(static_cast<HANDLE>(ready));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

// Opens the clipboard for window; another program may hold it for a moment.
bool OpenClipboardSoon(HWND window) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (OpenClipboard(window)) return true;
        Sleep(5);
    }
    return false;
}

// The text on the open clipboard; nullopt when it holds none or it cannot be read.
std::optional<std::wstring> OpenClipboardText(bool* none = nullptr) {
    if (none) *none = !IsClipboardFormatAvailable(CF_UNICODETEXT);
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (!text) return std::nullopt;
    const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < capacity && text[length] != L'\0') ++length;
    std::wstring copy(text, length);
    GlobalUnlock(data);
    return copy;
}

// Puts text on the Windows clipboard at once. The program sets the X clipboard too, but Wine
// takes that over only when its own clipboard thread gets round to it, which may be after the
// speech program has already read the clipboard.
//
// Answers "ok 1 <sequence>" with the clipboard's sequence number as the text left it, or "ok 0".
// The number grows with every change anyone makes to the clipboard, so a later request can
// tell from it that nobody has written since. Closing the clipboard adds the formats Windows
// makes from the text, and those count as changes too: the number is read once the clipboard
// is closed, under a second hold, and only while the clipboard is still this text of this
// owner, so that a copy made the moment it was closed is not taken for the text. A text already
// replaced then counts as not set: the speech program would paste the other copy.
//
// With unchangedSince, the text goes there only while the sequence number is still that one,
// looked at under the same hold that sets the text: a look in one request and a set in the
// next would overwrite a copy made in between. Comparing the text instead would take a copy of
// the same text, made in the meantime, for the one left there.
std::string SetClipboardText(const std::wstring& text,
                             std::optional<DWORD> unchangedSince = std::nullopt) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!data) return "ok 0";
    if (void* p = GlobalLock(data)) {
        std::memcpy(p, text.c_str(), bytes);
        GlobalUnlock(data);
    }
    if (!OpenClipboardSoon(clipboardOwner)) {
        GlobalFree(data);
        return "ok 0";
    }
    if (unchangedSince && GetClipboardSequenceNumber() != *unchangedSince) {
        CloseClipboard();
        GlobalFree(data);
        return "ok 0";
    }
    EmptyClipboard();
    const bool set = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
    if (!set) GlobalFree(data);
    CloseClipboard();
    if (!set || !OpenClipboardSoon(clipboardOwner)) return "ok 0";
    const DWORD sequence = GetClipboardSequenceNumber();
    const bool ours = GetClipboardOwner() == clipboardOwner && OpenClipboardText() == text;
    CloseClipboard();
    return ours ? "ok 1 " + std::to_string(sequence) : "ok 0";
}

// The clipboard's text as "ok =<text>", "ok -" when it holds none, "error busy" when it cannot
// be read: the program gives back what it reads, and a clipboard taken for empty would be
// given back empty.
std::string ClipboardText() {
    if (!OpenClipboardSoon(nullptr)) return "error busy";
    bool none = false;
    const std::optional<std::wstring> text = OpenClipboardText(&none);
    CloseClipboard();
    if (none) return "ok -";
    if (!text) return "error busy";
    return "ok " + EncodeText(Utf8(text->data(), text->size()));
}

// The pieces of a text that came in addclip requests, kept for the setclip that ends it.
std::string gathered;
bool gatherFailed = false;  // a piece was lost: the setclip that follows fails

// The UTF-8 bytes of a text field; false when it is malformed or absent.
bool Bytes(std::string_view field, std::string* utf8) {
    bool absent = false;
    return DecodeText(field, utf8, &absent) && !absent;
}

std::string Answer(std::string_view line) {
    if (line.size() > winebridge::kMaxLine) return "error too-long";
    const auto f = winebridge::SplitFields(line);
    if (f.empty()) return "error malformed";
    const std::string_view verb = f[0];
    if (verb == "find" && f.size() == 3) {
        std::optional<std::wstring> cls, caption;
        if (!TextField(f[1], &cls) || !TextField(f[2], &caption)) return "error text";
        return "ok " + HandleText(FindWindowW(OrNull(cls), OrNull(caption)));
    }
    if (verb == "findex" && f.size() == 5) {
        HWND parent = nullptr, after = nullptr;
        if (!WindowField(f[1], &parent) || !WindowField(f[2], &after)) return "error number";
        std::optional<std::wstring> cls, caption;
        if (!TextField(f[3], &cls) || !TextField(f[4], &caption)) return "error text";
        return "ok " + HandleText(FindWindowExW(parent, after, OrNull(cls), OrNull(caption)));
    }
    if (verb == "rect" && f.size() == 2) {
        HWND window = nullptr;
        if (!WindowField(f[1], &window)) return "error number";
        RECT r{};
        if (!window || !GetWindowRect(window, &r)) return "ok -";
        return "ok " + std::to_string(r.left) + ' ' + std::to_string(r.top) + ' ' +
               std::to_string(r.right) + ' ' + std::to_string(r.bottom);
    }
    if (verb == "post" && f.size() == 5) {
        HWND window = nullptr;
        std::uint32_t bits = 0;
        std::uint64_t message = 0, wParam = 0;
        std::int64_t lParam = 0;
        if (!WindowField(f[1], &window, &bits) ||
            !winebridge::ParseUnsigned(f[2], UINT32_MAX, &message) ||
            !winebridge::ParseUnsigned(f[3], UINTPTR_MAX, &wParam) ||
            !winebridge::ParseSigned(f[4], INTPTR_MIN, INTPTR_MAX, &lParam)) {
            return "error number";
        }
        // Only a window of another program: window 0 would post to this thread, a pseudo
        // handle such as HWND_BROADCAST to every window of the desktop; a handle of a window
        // that is gone names nothing.
        if (winebridge::IsPseudoHandle(bits) || !IsWindow(window)) return "ok 0";
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) return "ok 0";
        const BOOL posted = PostMessageW(window, static_cast<UINT>(message),
                                         static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
        return posted ? "ok 1" : "ok 0";
    }
    if (verb == "addclip" && f.size() == 2) {
        std::string piece;
        if (!Bytes(f[1], &piece)) return "error text";
        if (gathered.size() + piece.size() > winebridge::kMaxClipboardText) {
            gatherFailed = true;
            gathered.clear();
            return "ok 0";
        }
        if (!gatherFailed) gathered += piece;
        return gatherFailed ? "ok 0" : "ok 1";
    }
    const bool restore = verb == "restoreclip" && f.size() == 3;
    if ((verb == "setclip" && f.size() == 2) || restore) {
        std::uint64_t sequence = 0;
        if (restore && !winebridge::ParseUnsigned(f[1], UINT32_MAX, &sequence)) {
            return "error number";
        }
        std::string piece;
        if (!Bytes(f.back(), &piece)) return "error text";
        const bool failed = gatherFailed;
        std::string utf8 = std::move(gathered);
        gathered.clear();
        gatherFailed = false;
        // A text that lost a piece is never put on the clipboard: the program would read a
        // part of the line as if it were all of it.
        if (failed || utf8.size() + piece.size() > winebridge::kMaxClipboardText) return "ok 0";
        utf8 += piece;
        const std::optional<std::wstring> text = Wide(utf8);
        if (!text) return "error text";
        if (!restore) return SetClipboardText(*text);
        // The caller needs only whether it is back.
        return SetClipboardText(*text, static_cast<DWORD>(sequence)) == "ok 0" ? "ok 0" : "ok 1";
    }
    if (verb == "getclip" && f.size() == 1) return ClipboardText();
    return "error request";
}

// After a request that was refused (too long, malformed), given its first bytes: a lost piece
// makes its text fail whole; a refused setclip or restoreclip ends its text.
void Refused(std::string_view line) {
    const auto starts = [&](std::string_view verb) { return line.substr(0, verb.size()) == verb; };
    if (starts("addclip ")) {
        gathered.clear();
        gatherFailed = true;
    } else if (starts("setclip ") || starts("restoreclip ")) {
        gathered.clear();
        gatherFailed = false;
    }
}

std::string AnswerAndTrack(std::string_view line) {
    std::string answer = Answer(line);
    if (answer.rfind("error", 0) == 0) Refused(line);
    return answer;
}

bool WriteLine(HANDLE out, std::string line) {
    line += '\n';
    DWORD written = 0;
    std::size_t done = 0;
    while (done < line.size()) {
        if (!WriteFile(out, line.data() + done, static_cast<DWORD>(line.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

int wmain() {
    // A fault must end the bridge quietly, never stop on a dialog that nobody sees.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (HANDLE thread = CreateThread(nullptr, 0, ClipboardOwnerThread, ready, 0, nullptr)) {
        WaitForSingleObject(ready, 10000);
        CloseHandle(thread);
    }
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!WriteLine(out,
                   std::string(winebridge::kGreeting) + ' ' + std::to_string(sizeof(void*) * 8))) {
        return 1;
    }
    std::string pending;
    bool overlong = false;      // inside a line already refused as too long
    std::string overlongStart;  // that line's first bytes
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) return 0;
        pending.append(buffer, got);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string_view line(pending.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (overlong) Refused(overlongStart);
            const std::string answer = overlong ? "error too-long" : AnswerAndTrack(line);
            overlong = false;
            if (!WriteLine(out, answer)) return 1;
        }
        pending.erase(0, start);
        if (pending.size() > winebridge::kMaxLine) {
            // Keep no more of an endless line than it takes to know it is too long.
            if (!overlong) overlongStart = pending.substr(0, 16);
            pending.clear();
            overlong = true;
        }
    }
}
