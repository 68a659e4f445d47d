// A bridge that hangs: it greets as the real one does, then reads its requests and never
// answers. Each start appends a line to the file named by KOEMORI_HUNG_BRIDGE_LOG, if set.

#include <windows.h>

int wmain() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    wchar_t log[1024];
    if (GetEnvironmentVariableW(L"KOEMORI_HUNG_BRIDGE_LOG", log, 1024) > 0) {
        HANDLE f = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(f, "start\n", 6, &written, nullptr);
        CloseHandle(f);
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "koemori-bridge 1 64\n", 20, &written, nullptr);
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got) {
    }
    return 0;
}
