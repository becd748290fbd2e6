#include "creation_bystander.h"

#include <windows.h>

// The bystander's thread and its two events; main flow only. The thread
// reads nothing but the events: it sets standing (and enters its wait on
// released in the same call, so that the main flow never creates before it
// waits) and waits on released until the main flow sets it.
static HANDLE bystander;
static HANDLE standing;
static HANDLE released;

// How long each side waits for the other: the thread for the end of a
// creation (a loaded machine took more than 5 s for one), the main flow for
// the thread to start waiting or to end. Past it, each goes on alone.
const DWORD bystanderWaitMilliseconds = 30000;
const DWORD bystanderStartMilliseconds = 5000;

static DWORD WINAPI standBy(void*) {
    SignalObjectAndWait(standing, released, bystanderWaitMilliseconds, FALSE);
    return 0;
}

static void closeBystander() {
    if (bystander != nullptr) CloseHandle(bystander);
    if (standing != nullptr) CloseHandle(standing);
    if (released != nullptr) CloseHandle(released);
    bystander = standing = released = nullptr;
}

bool beginCreationBystander() {
    standing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (standing != nullptr && released != nullptr) {
        bystander = CreateThread(nullptr, 64 * 1024, standBy, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    if (bystander == nullptr || WaitForSingleObject(standing, bystanderStartMilliseconds) != WAIT_OBJECT_0) {
        endCreationBystander();
        return false;
    }
    return true;
}

void endCreationBystander() {
    if (released != nullptr) SetEvent(released);
    if (bystander != nullptr) WaitForSingleObject(bystander, bystanderStartMilliseconds);
    closeBystander();
}
