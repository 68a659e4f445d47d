// Tells how Wine's clipboard stands without opening it: a program that opens the clipboard
// at the moment Wine's clipboard thread takes a desktop copy over makes Wine drop that copy, so
// the tests wait for a take-over with this instead of reading the clipboard. One request a line
// on standard input ("state"), one answer a line on standard output: the clipboard's sequence
// number, and 1 when Wine's own clipboard manager owns the clipboard (it took a copy of the
// desktop's over) or 0.

#include <windows.h>

#include <cstring>
#include <string>

int wmain() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(out, "ready\n", 6, &written, nullptr);
    std::string pending;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got) {
        pending.append(buffer, got);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            pending.erase(0, end + 1);
            wchar_t cls[64] = L"";
            if (const HWND owner = GetClipboardOwner()) GetClassNameW(owner, cls, 64);
            const bool wine = std::wcscmp(cls, L"__wine_clipboard_manager") == 0;
            const std::string answer =
                std::to_string(GetClipboardSequenceNumber()) + (wine ? " 1\n" : " 0\n");
            WriteFile(out, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
        }
    }
    return 0;
}
