#include "process_trees.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

const wchar_t memberVariable[] = L"TARQEN_TEST_PROCESS_TREE";
const unsigned defaultSlotCount = 16;
// A slot that is never given back (a test that hangs in a foreign wait) must
// not stop the run: past this wait a tree starts without one, and says so.
const DWORD longestWaitMilliseconds = 180000;

// Whether this program takes slots: a test program that the run started
// does, and marks its environment so that what it starts does not.
bool takesSlots() {
    static const bool takes = [] {
        bool inherited = GetEnvironmentVariableW(memberVariable, nullptr, 0) > 0;
        if (!inherited) SetEnvironmentVariableW(memberVariable, L"1");
        return !inherited;
    }();
    return takes;
}

// The slots are named mutexes rather than one semaphore: the system gives
// a mutex back when the thread that holds it ends, so a test program that
// crashes or is ended by CTest's timeout leaks no slot.
const std::vector<HANDLE>& slotHandles() {
    static const std::vector<HANDLE> handles = [] {
        std::vector<HANDLE> opened;
        for (unsigned i = 0; i < processTreeSlotCount(); ++i) {
            std::wstring name = L"tarqen-tests-process-tree-" + std::to_wstring(i);
            opened.push_back(CreateMutexW(nullptr, FALSE, name.c_str()));
        }
        return opened;
    }();
    return handles;
}

// While a reservation lives, its trees need no slot of their own.
std::atomic<bool> reserved{false};
thread_local unsigned slotDepth = 0;

bool acquired(DWORD waited, DWORD count) {
    return waited < WAIT_OBJECT_0 + count || (waited >= WAIT_ABANDONED_0 && waited < WAIT_ABANDONED_0 + count);
}

// Takes one slot that the calling thread does not hold yet (ownedMask: the
// slots it holds); its index, or -1 after the longest wait.
int takeOneSlot(unsigned long long ownedMask) {
    const std::vector<HANDLE>& all = slotHandles();
    std::vector<HANDLE> waitable;
    std::vector<int> indexOf;
    for (unsigned i = 0; i < all.size(); ++i)
        if (all[i] && !(ownedMask & (1ull << i))) {
            waitable.push_back(all[i]);
            indexOf.push_back(int(i));
        }
    if (waitable.empty()) return -1;
    DWORD waited = WaitForMultipleObjects(DWORD(waitable.size()), waitable.data(), FALSE, longestWaitMilliseconds);
    if (!acquired(waited, DWORD(waitable.size()))) {
        fprintf(stderr, "process tree slots: none free after %lu s, starting without one\n",
                longestWaitMilliseconds / 1000);
        return -1;
    }
    DWORD index = waited >= WAIT_ABANDONED_0 ? waited - WAIT_ABANDONED_0 : waited - WAIT_OBJECT_0;
    return indexOf[index];
}

}  // namespace

unsigned processTreeSlotCount() {
    static const unsigned count = [] {
        const char* value = getenv("TARQEN_TEST_PROCESS_TREES");
        unsigned parsed = value && *value ? unsigned(strtoul(value, nullptr, 10)) : defaultSlotCount;
        // A bit mask of the slots a reservation holds; one wait takes at most 64.
        return std::clamp(parsed, 1u, 63u);
    }();
    return count;
}

ProcessTreeSlot::ProcessTreeSlot() {
    if (!takesSlots() || reserved) return;
    counted_ = true;
    if (slotDepth++ == 0) taken_ = takeOneSlot(0);
}

ProcessTreeSlot::~ProcessTreeSlot() {
    if (taken_ >= 0) ReleaseMutex(slotHandles()[taken_]);
    if (counted_) --slotDepth;
}

ProcessTreeReservation::ProcessTreeReservation(unsigned count) {
    if (!takesSlots() || reserved.exchange(true)) return;
    owns_ = true;
    // Two batches that each took part of the slots would wait for each other
    // for ever: one batch at a time takes its slots.
    HANDLE batch = CreateMutexW(nullptr, FALSE, L"tarqen-tests-process-tree-batch");
    DWORD waited = WaitForSingleObject(batch, longestWaitMilliseconds);
    bool holdsBatch = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    unsigned wanted = std::min(count, processTreeSlotCount());
    for (unsigned i = 0; i < wanted; ++i) {
        int slot = takeOneSlot(taken_);
        if (slot < 0) break;
        taken_ |= 1ull << slot;
    }
    if (holdsBatch) ReleaseMutex(batch);
    CloseHandle(batch);
}

ProcessTreeReservation::~ProcessTreeReservation() {
    if (!owns_) return;
    const std::vector<HANDLE>& all = slotHandles();
    for (unsigned i = 0; i < all.size(); ++i)
        if (taken_ & (1ull << i)) ReleaseMutex(all[i]);
    reserved = false;
}
