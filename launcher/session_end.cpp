#include "session_end.h"

#include <stdlib.h>
#include <windows.h>

#include "stop.h"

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

// The end of the run is held from the start of the window's thread until its
// window exists or it has given up (holdTheEnd by the main flow before the
// thread starts, letGoOfTheEnd by the window's thread). The first window of
// a Wine session starts Wine's desktop process from inside the window's
// creation; a process that ends in that moment leaves the desktop process
// waiting for good, holding the unix standard error that every Wine process
// passes on (a pipe to a reader that then never sees its end), and may hang
// itself as in any process creation that its end cuts short.

// How long an orderly end waits for the window's creation. The first window
// of a session starts the desktop process: about 1 s on an idle machine.
const DWORD sessionWindowSettleMilliseconds = 10000;

// Reserved, not committed: the thread's own frames are small, but the
// system's window code and any hook that another program puts into every
// GUI thread run on this stack too.
const SIZE_T sessionThreadStackBytes = 1024 * 1024;

// Runs on the window's thread. The launcher never delays the end of a
// session: the query is answered yes at once. At the end itself the one stop
// of every ending runs (the application gets these messages too and usually
// ends within its 5 s) and ends the run.
static LRESULT CALLBACK sessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        if (!wParam) return 0;
        stopLauncherRun();
        endStoppedRun();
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

// Without a window the thread still stays, waiting in the system until the
// process ends. Under Wine a console event makes the console start the
// handler's thread through work that the system hands to a thread of the
// process that waits in the system, or else to any thread, interrupted by a
// signal wherever it is: met inside a call that holds the C library's
// allocator lock (a directory listing of the removal, say), the new thread
// waits for that lock for good and the launcher hangs (seen under load, a
// Ctrl+C in the moment of the removal). A message loop waits in the system
// too. The wait has no bound: nothing ever ends it but the process's end.
static void standByUntilTheEnd() {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (never != nullptr) WaitForSingleObject(never, INFINITE);
}

// The window's thread: creates the window, then dispatches its messages
// until the process ends. Without user32 or a window (no display, say) it
// stands by instead.
static DWORD WINAPI sessionWindowThread(LPVOID) {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    GetMessageFunction getMessage = nullptr;
    DispatchMessageFunction dispatchMessage = nullptr;
    if (user32 != nullptr) {
        getMessage =
            reinterpret_cast<GetMessageFunction>(reinterpret_cast<void*>(user32Function(user32, "GetMessageW")));
        dispatchMessage = reinterpret_cast<DispatchMessageFunction>(
            reinterpret_cast<void*>(user32Function(user32, "DispatchMessageW")));
    }
    bool usable = getMessage != nullptr && dispatchMessage != nullptr && createSessionWindow(user32) != nullptr;
    letGoOfTheEnd();
    if (!usable) {
        standByUntilTheEnd();
        return 0;
    }
    MSG message;
    while (getMessage(&message, nullptr, 0, 0) > 0) dispatchMessage(&message);
    return 0;
}

// The orderly ends (the return from the entry, a reported failure) go
// through the C runtime's exit, which runs this first.
static void awaitWindowBeforeExit() {
    awaitEndLetGo(sessionWindowSettleMilliseconds);
}

void startSessionEndWindow() {
    holdTheEnd();
    atexit(awaitWindowBeforeExit);
    HANDLE thread = CreateThread(nullptr, sessionThreadStackBytes, sessionWindowThread, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) CloseHandle(thread);
    else letGoOfTheEnd();
}
