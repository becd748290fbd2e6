// A thread of ours that waits in the system while the main flow creates the
// child. Under Wine, a console event makes the console start the handler's
// thread in this process through work that the system hands to one of the
// process's threads: to a thread that waits in the system when there is
// one, otherwise to any thread, interrupted by a signal wherever it is. Met
// inside the fork of a process creation, that thread's new thread waits for
// the C library's allocator lock that the fork holds: the launcher hangs for
// good with its child suspended (seen under load, one stop in some dozens
// that came during the creation). With this thread waiting, the handler's
// thread is started on it instead. The session window's thread waits in the
// system too, but only once it has made its window or given up, which takes
// up to a second at the start of a run: the moment a small payload's child
// creation falls in (a stop there hung a launcher once in 1,000 under load
// without this thread).
#pragma once

// Starts the waiting thread and returns once it waits (bounded); false when
// no thread could be had: the creation then goes on as before.
bool beginCreationBystander();

// Ends the waiting thread and waits (bounded) until it is gone.
void endCreationBystander();
