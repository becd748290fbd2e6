#include "relaunch.h"

#include <wchar.h>
#include <windows.h>

#include "creation_bystander.h"
#include "environment.h"
#include "fatal.h"
#include "own_path.h"
#include "run_state.h"
#include "stop.h"

wchar_t childCommandLine[childCommandLineCapacity];

const DWORD exitCodeUnreadable = 1;
// A process that another one terminates is signalled soon after; a child
// that is still there after this cannot be resumed for another reason.
const DWORD endedFromOutsideMilliseconds = 1000;

// Appends count copies of unit to childCommandLine, whose text is length
// units long, and terminates it. Stops the process when the text would grow
// beyond 32767 units: a line cut short would hand the application other
// arguments than the user gave.
static void appendUnits(size_t& length, wchar_t unit, size_t count) {
    if (count > childCommandLineCapacity - 1 - length) stopOnExceededBound();
    for (size_t i = 0; i < count; ++i) childCommandLine[length++] = unit;
    childCommandLine[length] = L'\0';
}

// Appends text to childCommandLine as it stands, under the bound of
// appendUnits.
static void appendText(size_t& length, const wchar_t* text) {
    size_t count = wcslen(text);
    if (count > childCommandLineCapacity - 1 - length) stopOnExceededBound();
    wmemcpy(childCommandLine + length, text, count);
    length += count;
    childCommandLine[length] = L'\0';
}

// Where the arguments begin in a command line: behind element 0 as the C
// runtime ends it (a leading quote runs to the next quote, otherwise it runs
// up to the first blank or tab) and behind the blanks and tabs that follow.
const wchar_t* argumentsAfterProgramName(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

// The module file name in quotes, so that the child runs this very file
// whatever name the user started it by, then our own arguments exactly as
// they were typed: the child's C runtime splits them as it would in a direct
// start, and no split and re-quoting of ours can differ from its own.
void buildChildCommandLine() {
    buildCommandLineFor(getOwnModuleFileName());
}

void buildCommandLineFor(const wchar_t* program) {
    size_t length = 0;
    childCommandLine[0] = L'\0';
    appendUnits(length, L'"', 1);
    appendText(length, program);
    appendUnits(length, L'"', 1);
    const wchar_t* arguments = argumentsAfterProgramName(GetCommandLineW());
    if (*arguments == L'\0') return;
    appendUnits(length, L' ', 1);
    appendText(length, arguments);
}

// The three standard handles as they are now, passed on as they come (null
// or invalid ones included), so that the child writes where we would; and
// the show state we were started with (a shortcut set to minimized, say),
// which the application's first window takes, since we show none.
static void fillStartupRecord(STARTUPINFOW* startup) {
    ZeroMemory(startup, sizeof *startup);
    startup->cb = sizeof *startup;
    startup->dwFlags = STARTF_USESTDHANDLES;
    startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
    STARTUPINFOW own;
    GetStartupInfoW(&own);
    if (own.dwFlags & STARTF_USESHOWWINDOW) {
        startup->dwFlags |= STARTF_USESHOWWINDOW;
        startup->wShowWindow = own.wShowWindow;
    }
}

// The job that holds the child; main flow only. Null when there is none.
static HANDLE launcherJob;

// A job of ours that ends its processes when its last handle closes, which
// is when this process ends, in whatever way: the application never runs
// on from a directory that nobody will remove. Processes the application
// starts itself break away silently and live on, as without the launcher.
// The handle is not inheritable. Null where none can be had.
static HANDLE newLauncherJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Room for a process attribute list of one entry (48 bytes on x64).
const SIZE_T attributeListCapacity = 256;
static unsigned char attributeListBuffer[attributeListCapacity];

// Creates the child suspended inside job, so that it belongs to the job from
// its first moment: whatever ends this process, even in the middle of the
// creation, takes the child along. False, with the creation's error, where
// the system cannot create into a job (before Windows 10) or not into this
// one; nothing has been created then.
static bool createChildInJob(const wchar_t* program, STARTUPINFOW* startup, HANDLE job, PROCESS_INFORMATION* child) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0 || size > attributeListCapacity) return false;
    LPPROC_THREAD_ATTRIBUTE_LIST list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeListBuffer);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    bool created = false;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job, nullptr, nullptr)) {
        STARTUPINFOEXW extended = {};
        extended.StartupInfo = *startup;
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = list;
        created = CreateProcessW(program, childCommandLine, nullptr, nullptr, TRUE,
                                 NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                 nullptr, &extended.StartupInfo, child) != 0;
    }
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    SetLastError(error);
    return created;
}

// The child, suspended and in the launcher's job: created into the job where
// the system can, otherwise created first and then assigned (the short
// moment between the two is one that the stop waits out, see
// beginCreation). Where no job can be had (an outer job that forbids it, an
// old system) the child runs without one. False, with the creation's error,
// when no child could be created.
static bool createSuspendedChild(const wchar_t* program, STARTUPINFOW* startup, PROCESS_INFORMATION* child) {
    HANDLE job = newLauncherJob();
    if (job != nullptr && createChildInJob(program, startup, job, child)) {
        launcherJob = job;
        return true;
    }
    if (!CreateProcessW(program, childCommandLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                        nullptr, nullptr, startup, child)) {
        DWORD error = GetLastError();
        if (job != nullptr) CloseHandle(job);
        SetLastError(error);
        return false;
    }
    if (job != nullptr && AssignProcessToJobObject(job, child->hProcess)) launcherJob = job;
    else if (job != nullptr) CloseHandle(job);
    return true;
}

// The creation with a thread of ours waiting beside it (creation_bystander.h).
static bool createChild(const wchar_t* program, STARTUPINFOW* startup, PROCESS_INFORMATION* child) {
    bool standing = beginCreationBystander();
    bool created = createSuspendedChild(program, startup, child);
    DWORD error = GetLastError();
    if (standing) endCreationBystander();
    SetLastError(error);
    return created;
}

// Once the child has ended the job holds nothing that could outlive us
// (what the child started broke away), but it still refers to the ended
// child, which the system then counts among our processes until we are
// gone: the job goes as soon as the child has.
static void releaseLauncherJob() {
    if (launcherJob == nullptr) return;
    CloseHandle(launcherJob);
    launcherJob = nullptr;
}

// A second handle to the child that only the main flow ever uses. The
// console control handler may take the published handle, end the child and
// close that handle while we wait; waiting on a handle that another thread
// closes is undefined, and this one stays valid for the exit code. Null when
// it cannot be had.
static HANDLE privateHandleOf(HANDLE process) {
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return duplicate;
}

// Lets the suspended child run, unless a stop has come: a child that ran
// on while the system ends the launcher would keep its files in use. Such a
// child is ended before it has run any code, and the stop routine, which
// may hold the published handle, sees it end at once. A child that cannot
// be resumed is ended and reported like one that could not be created.
static void releaseChild(HANDLE process, HANDLE thread) {
    if (stopWasRequested()) {
        TerminateProcess(process, stoppedChildExitCode);
    } else if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
        DWORD error = GetLastError();
        // A child ended from outside before it could run cannot be resumed
        // either: that is its end, not a failed launch, and the wait reads
        // the code it was ended with.
        if (WaitForSingleObject(process, endedFromOutsideMilliseconds) != WAIT_OBJECT_0) {
            TerminateProcess(process, stoppedChildExitCode);
            fatalSystemError(childNotLaunched, error);
        }
    }
    CloseHandle(thread);
}

// Publishes the child to the stop routine (publishChild) and returns the
// main flow's own handle to it (privateHandleOf). Without a duplicate the
// main flow keeps the only handle to itself and publishes nothing (the job
// still ends the child with us).
static HANDLE handOverChild(HANDLE process) {
    HANDLE own = privateHandleOf(process);
    if (own == nullptr) return process;
    publishChild(process);
    return own;
}

// Waits for the child and reads its full 32-bit exit code, on the main
// flow's own duplicate, so that the wait and the exit code never depend on
// the stop routine's timing. The published handle goes to whichever side
// takes it first; the main flow closes it only when it got it back.
static DWORD waitForChild(HANDLE own) {
    WaitForSingleObject(own, INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(own, &exitCode)) exitCode = exitCodeUnreadable;
    HANDLE published = takeBackEndedChild(exitCode);
    if (published != nullptr) CloseHandle(published);
    CloseHandle(own);
    return exitCode;
}

// The end of a launcher run whose application is a DLL: this very file
// again, by its module file name, as the child that becomes the host run.
int relaunchAndWait() {
    return startChildAndWait(getOwnModuleFileName());
}

// The end of a launcher run: publish the executable's directory and the
// user's argv[0], start program with the command line as typed, wait,
// remove the target directory (only after the child's handles are closed)
// and return the child's exit code, all 32 bits of it.
void publishApplicationVariables() {
    setEnvironmentEverywhere(variableDirectory, getContainingDirectory(getOwnExecutablePath(false)));
    setEnvironmentEverywhere(variableArgv0, argumentVector[0]);
}

int startChildAndWait(const wchar_t* program) {
    publishApplicationVariables();
    STARTUPINFOW startup;
    fillStartupRecord(&startup);
    buildCommandLineFor(program);
    PROCESS_INFORMATION child = {};
    // From its creation until it is in its job and published, the child is a
    // creation that a stop waits for (see creationInProgress); it stays
    // suspended until then, so that it runs no code before a stop or an end
    // of ours can reach it (releaseChild).
    beginCreation();
    if (!createChild(program, &startup, &child)) fatalSystemError(childNotLaunched, GetLastError());
    HANDLE own = handOverChild(child.hProcess);
    endCreation();
    releaseChild(own, child.hThread);
    DWORD exitCode = waitForChild(own);
    releaseLauncherJob();
    cleanupTargetDirectory();
    // A stopped run ends as the stop decides: with the child's code when it
    // ended by itself, otherwise with the code of a Ctrl+C ending.
    if (stopWasRequested()) awaitEndOfStop();
    return static_cast<int>(exitCode);
}
