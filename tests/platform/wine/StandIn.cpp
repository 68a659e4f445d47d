// A stand-in for a Windows speech program, run under Wine in the tests: the window tree that
// the back ends look for, and a record of what reached it.
//
//   standin.exe <log> <layout> [<caption>...] [quit-on-stop] [hold-clipboard]
//
// layout is "plus" (a Tk window tree), "ex" (a WindowsForms tree, class suffix 0.378734a),
// "ex2" (the same with suffix 0.33c0d9d), "bouyomi" or "caption" (a top-level window of class
// "KoemoriProbe" for each caption given, the n-th at 10·n pixels from the left and top) or
// "high" (one "KoemoriProbe" window, at 0,0 and 100 pixels square, whose handle has passed
// 2^31, logged first as "handle <the handle as this 64-bit process sees it>"). A
// caption, in the bridge's text encoding, replaces the layout's own. The log (a
// Windows path) gets one line per posted message of interest, "<window> <message> <wParam>
// <lParam>", one line "<window> clip <text>" for each clipboard read, and "ready" once the
// windows exist. With quit-on-stop the program ends as the first message reaches its stop
// button, as a program closed in the middle of a hand-over does. With hold-clipboard it opens
// the clipboard as the first message reaches its stop button and keeps it open until it ends,
// as a program that hangs while it has the clipboard open does; it logs "hold" then.

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "winebridge/Protocol.h"

namespace {

HANDLE logFile = INVALID_HANDLE_VALUE;
std::map<HWND, std::string> names;
HWND mainWindow = nullptr;
bool quitOnStop = false;
bool holdClipboard = false;

void Log(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(logFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    FlushFileBuffers(logFile);
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n,
                        nullptr, nullptr);
    return s;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

void LogClipboard(HWND window) {
    std::string text = "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (OpenClipboard(window)) {
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
                    text = winebridge::EncodeText(Utf8(p));
                    GlobalUnlock(data);
                }
            }
            CloseClipboard();
            break;
        }
        Sleep(10);
    }
    Log(names[window] + " clip " + text);
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY && window == mainWindow) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK PassHook(int code, WPARAM wParam, LPARAM lParam) {
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Register(const std::wstring& cls) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&wc);
}

HWND Make(HWND parent, const std::wstring& cls, const std::wstring& caption, int x, int y, int w,
          int h, const std::string& name) {
    Register(cls);
    const DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_POPUP;
    HWND window = CreateWindowExW(0, cls.c_str(), caption.c_str(), style, x, y, w, h, parent,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    // Shown without being activated: Wine leaves such a window to itself instead of to a window
    // manager, and there is none on the tests' display (Wine would wait two seconds for one to
    // let go of the window when it is destroyed).
    if (!parent) ShowWindow(window, SW_SHOWNA);
    names[window] = name;
    return window;
}

// The Tk tree: buttons two "TkChild" levels down, told apart by where they lie.
void MakePlus(const std::wstring& caption) {
    const int w = 400, h = 300;
    mainWindow = Make(nullptr, L"TkTopLevel", caption, 100, 100, w, h, "main");
    HWND c1 = Make(mainWindow, L"TkChild", L"", 0, 0, w, h, "c1");
    HWND c2 = Make(c1, L"TkChild", L"", 0, 0, w, h, "c2");
    // A button one pixel off the play button's place, met before the real one.
    Make(c2, L"Button", L"", 17, h - 62, 60, 24, "decoy");
    Make(c2, L"Button", L"", 16, h - 62, 60, 24, "play");
    Make(c2, L"Button", L"", 108, h - 62, 60, 24, "stop");
}

// The WindowsForms tree: controls eight levels below the main window.
void MakeEx(const std::wstring& caption, const std::wstring& suffix) {
    const std::wstring panel = L"WindowsForms10.Window.8.app." + suffix;
    mainWindow = Make(nullptr, panel, caption, 50, 50, 500, 400, "main");
    HWND parent = mainWindow;
    for (int level = 1; level <= 7; ++level) {
        parent = Make(parent, panel, L"", 0, 0, 500, 400, "panel" + std::to_string(level));
    }
    Make(parent, L"WindowsForms10.RichEdit20W.app." + suffix, L"", 10, 10, 300, 100, "text");
    Make(parent, L"WindowsForms10.BUTTON.app." + suffix, L" 再生", 10, 120, 60, 24, "play");
    Make(parent, L"WindowsForms10.BUTTON.app." + suffix, L" 停止", 80, 120, 60, 24, "stop");
}

bool Recorded(UINT message) {
    switch (message) {
        case WM_NULL:
        case WM_CLOSE:
        case WM_COMMAND:
        case EM_SETSEL:
        case BM_CLICK:
        case WM_PASTE:
            return true;
        default:
            return false;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if (argc < 3) return 2;
    logFile = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (logFile == INVALID_HANDLE_VALUE) return 3;
    const std::wstring layout = argv[2];
    std::vector<std::wstring> captions;
    for (int i = 3; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"quit-on-stop") {
            quitOnStop = true;
            continue;
        }
        if (arg == L"hold-clipboard") {
            holdClipboard = true;
            continue;
        }
        std::string utf8;
        bool absent = false;
        if (!winebridge::DecodeText(Utf8(arg), &utf8, &absent) || absent) return 4;
        captions.push_back(Wide(utf8));
    }
    const bool captionGiven = !captions.empty();
    const std::wstring caption = captionGiven ? captions.front() : std::wstring();
    if (layout == L"plus") {
        MakePlus(captionGiven ? caption : L"VOICEROID＋ 結月ゆかり");
    } else if (layout == L"ex" || layout == L"ex2") {
        MakeEx(captionGiven ? caption : L"VOICEROID＋ 琴葉葵",
               layout == L"ex" ? L"0.378734a" : L"0.33c0d9d");
    } else if (layout == L"bouyomi") {
        mainWindow = Make(nullptr, L"WindowsForms10.Window.8.app.0.33c0d9d",
                          captionGiven ? caption : L"棒読みちゃん Ver0.1.11.0 Beta14", 0, 0, 300,
                          200, "main");
    } else if (layout == L"caption") {
        for (std::size_t i = 0; i < captions.size(); ++i) {
            const int x = static_cast<int>(10 * i);
            HWND w = Make(nullptr, L"KoemoriProbe", captions[i], x, x, 100, 100,
                          "probe" + std::to_string(i));
            if (!mainWindow) mainWindow = w;
        }
    } else if (layout == L"high") {
        // Wine gives a freed handle slot out again with its generation counter (the upper 16
        // bits) raised: slots cycled until their counters pass 0x7FFF give handles past 2^31,
        // as a wineserver does after a long day. Windows and hooks share the wineserver's
        // handle table, and a hook costs one request to make and one to remove. A window may
        // take more than one slot (Wine makes an input-method window with the first one), so
        // several are cycled together, freed last first so that they are given out in the same
        // order each round.
        constexpr int kSlots = 4;
        for (int round = 0; round < 70000; ++round) {
            HHOOK hooks[kSlots];
            bool high = true;
            for (HHOOK& hook : hooks) {
                hook = SetWindowsHookExW(WH_CBT, PassHook, nullptr, GetCurrentThreadId());
                high &= static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hook)) >=
                        0x80000000u;
            }
            for (int i = kSlots - 1; i >= 0; --i) UnhookWindowsHookEx(hooks[i]);
            if (high) break;
        }
        mainWindow = Make(nullptr, L"KoemoriProbe", captionGiven ? caption : L"high", 0, 0, 100,
                          100, "main");
        Log("handle " + std::to_string(reinterpret_cast<std::uintptr_t>(mainWindow)));
    } else {
        return 5;
    }
    Log("ready");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        const auto named = names.find(msg.hwnd);
        if (named != names.end() && Recorded(msg.message)) {
            Log(named->second + ' ' + std::to_string(msg.message) + ' ' +
                std::to_string(msg.wParam) + ' ' + std::to_string(msg.lParam));
            if (holdClipboard && named->second == "stop") {
                holdClipboard = false;
                Log(OpenClipboard(msg.hwnd) ? "hold" : "hold failed");
            }
            if (quitOnStop && named->second == "stop") {
                DestroyWindow(mainWindow);
                continue;
            }
            if (msg.message == WM_COMMAND && msg.hwnd == mainWindow && msg.wParam == 56) {
                LogClipboard(msg.hwnd);
            }
            if (msg.message == WM_PASTE && named->second == "text") LogClipboard(msg.hwnd);
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    Log("exit");
    return 0;
}
