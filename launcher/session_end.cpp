#include "session_end.h"

#include <windows.h>

#include "console_control.h"

// user32 is reached at run time, so that the image imports only KERNEL32,
// msvcrt and SHELL32; shell32 has loaded it already, so this costs no load.
typedef ATOM(WINAPI* RegisterClassFunction)(const WNDCLASSEXW*);
typedef HWND(WINAPI* CreateWindowFunction)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                                           HINSTANCE, LPVOID);
typedef LRESULT(WINAPI* DefaultWindowProcedure)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(WINAPI* GetMessageFunction)(LPMSG, HWND, UINT, UINT);
typedef LRESULT(WINAPI* DispatchMessageFunction)(const MSG*);

// Written by the window's thread before it creates the window, read by the
// window procedure on that same thread only.
static DefaultWindowProcedure defaultWindowProcedure;

static const wchar_t sessionWindowClass[] = L"TarqenSessionEnd";

// Reserved, not committed: the thread's own frames are small, but the
// system's window code and any hook that another program puts into every
// GUI thread run on this stack too.
const SIZE_T sessionThreadStackBytes = 1024 * 1024;

// Runs on the window's thread. The launcher never delays the end of a
// session: the query is answered yes at once. At the end itself the one stop
// routine of every ending runs (the application gets these messages too and
// usually ends within its 5 s); the system ends the process once this
// returns.
static LRESULT CALLBACK sessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        if (wParam) stopLauncherRun();
        return 0;
    }
    return defaultWindowProcedure(window, message, wParam, lParam);
}

static FARPROC user32Function(HMODULE user32, const char* name) {
    return GetProcAddress(user32, name);
}

// A top-level window that is never shown: a message-only window (parent
// HWND_MESSAGE) would receive no broadcast, and these messages are one.
static HWND createSessionWindow(HMODULE user32) {
    RegisterClassFunction registerClass =
        reinterpret_cast<RegisterClassFunction>(reinterpret_cast<void*>(user32Function(user32, "RegisterClassExW")));
    CreateWindowFunction createWindow =
        reinterpret_cast<CreateWindowFunction>(reinterpret_cast<void*>(user32Function(user32, "CreateWindowExW")));
    defaultWindowProcedure =
        reinterpret_cast<DefaultWindowProcedure>(reinterpret_cast<void*>(user32Function(user32, "DefWindowProcW")));
    if (registerClass == nullptr || createWindow == nullptr || defaultWindowProcedure == nullptr) return nullptr;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = sessionWindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = sessionWindowClass;
    if (registerClass(&windowClass) == 0) return nullptr;
    return createWindow(0, sessionWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

// The window's thread: creates the window, then dispatches its messages
// until the process ends. Without user32 or a window (no display, say) it
// simply ends.
static DWORD WINAPI sessionWindowThread(LPVOID) {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (user32 == nullptr) return 0;
    GetMessageFunction getMessage =
        reinterpret_cast<GetMessageFunction>(reinterpret_cast<void*>(user32Function(user32, "GetMessageW")));
    DispatchMessageFunction dispatchMessage = reinterpret_cast<DispatchMessageFunction>(
        reinterpret_cast<void*>(user32Function(user32, "DispatchMessageW")));
    if (getMessage == nullptr || dispatchMessage == nullptr) return 0;
    if (createSessionWindow(user32) == nullptr) return 0;
    MSG message;
    while (getMessage(&message, nullptr, 0, 0) > 0) dispatchMessage(&message);
    return 0;
}

void startSessionEndWindow() {
    HANDLE thread = CreateThread(nullptr, sessionThreadStackBytes, sessionWindowThread, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}
