// A bound on the process trees that the whole test run has alive at once.
//
// Every test program of a run shares one wineserver. With dozens of process
// trees starting at once (eight test programs, eight threads each, each
// starting a launcher that starts its child), Wine's own process creation
// fails now and then with ERROR_INTERNAL_ERROR (1359), in whichever process
// happens to start one. So each process tree that a test starts holds one of
// a fixed number of slots, shared by all test programs through named objects
// of the wineserver; a test that needs many trees at once reserves them in
// one batch and keeps them, and the others wait.
//
// Only a test program started by the run itself takes slots: everything it
// starts belongs to its tree (they see TARQEN_TEST_PROCESS_TREE in their
// environment), and so does everything a thread starts while it holds a slot.
#pragma once

// The number of slots: TARQEN_TEST_PROCESS_TREES when set, 16 otherwise.
unsigned processTreeSlotCount();

// One slot for the trees that the calling thread starts while it lives.
// Taken on construction (waiting for one), given back on destruction; on the
// thread that took it, since a slot belongs to its thread (so that a test
// program that ends or crashes gives its slots back). Nested slots of one
// thread take nothing more.
class ProcessTreeSlot {
public:
    ProcessTreeSlot();
    ~ProcessTreeSlot();
    ProcessTreeSlot(const ProcessTreeSlot&) = delete;
    ProcessTreeSlot& operator=(const ProcessTreeSlot&) = delete;

private:
    int taken_ = -1;
    bool counted_ = false;
};

// count slots (at most all of them) for trees that must be alive at the same
// time, taken in one batch; while it lives, no thread of this program takes
// further slots. Given back on destruction, on the thread that took it.
class ProcessTreeReservation {
public:
    explicit ProcessTreeReservation(unsigned count);
    ~ProcessTreeReservation();
    ProcessTreeReservation(const ProcessTreeReservation&) = delete;
    ProcessTreeReservation& operator=(const ProcessTreeReservation&) = delete;

private:
    unsigned long long taken_ = 0;
    bool owns_ = false;
};
