#include "content_hashing.h"

#include "attached_data_format.h"

// A file is read in pieces this large, so that a large payload costs few
// calls into the system.
const DWORD hashReadBytes = 1048576;
// The most threads that hash at once, the main flow's included: the reads
// and the hash run at the speed of memory, which a few cores fill. At most
// MAXIMUM_WAIT_OBJECTS, so that one wait takes them all.
const unsigned hashWorkerCapacity = 8;
// Content per thread: below it a thread costs more to start than it saves
// (under Wine a thread start takes about a millisecond; this much content
// takes a few to read and hash).
const uint64_t hashBytesPerThread = 16u << 20;
// Worker threads need little stack: their buffers are process-wide.
const SIZE_T hashWorkerStackBytes = 256 * 1024;
// How long the main flow waits for the workers once it has done its share:
// hashing runs at the disk's speed at worst, far below this for any payload
// that a start extracts. A wait that runs out is a proof that failed.
const DWORD hashWorkerWaitMilliseconds = 600000;

// What a thread needs of its own: nothing of it is shared. Worker 0 is the
// main flow's.
struct HashWorker {
    ContentDigest digest;
    unsigned char buffer[hashReadBytes];
};
static HashWorker hashWorkers[hashWorkerCapacity];

// Set by contentsMatchDigests before the first worker starts, read-only
// while they run.
static const HashedFile* hashedFiles;
static LONG hashedFileCount;
// The next file to hash: each thread takes one with an atomic increment, so
// every file is hashed by exactly one thread.
static volatile LONG nextHashedFile;
// 0 until a thread finds a file that differs; then 1, set with an atomic
// exchange by whichever thread found it. The others read it between files
// and stop; the main flow reads it once every worker has ended.
static volatile LONG contentDiffers;

static bool fileMatches(HashWorker& worker, const HashedFile& hashed) {
    beginContentDigest(worker.digest);
    for (uint64_t left = hashed.size; left > 0;) {
        DWORD piece = left < hashReadBytes ? static_cast<DWORD>(left) : hashReadBytes;
        DWORD read = 0;
        if (!ReadFile(hashed.file, worker.buffer, piece, &read, nullptr) || read != piece) return false;
        addToContentDigest(worker.digest, worker.buffer, piece);
        left -= piece;
    }
    return contentDigestValue(worker.digest) == hashed.recorded;
}

static DWORD WINAPI runHashWorker(LPVOID parameter) {
    HashWorker& worker = hashWorkers[reinterpret_cast<size_t>(parameter)];
    while (contentDiffers == 0) {
        LONG index = InterlockedIncrement(&nextHashedFile) - 1;
        if (index >= hashedFileCount) break;
        if (!fileMatches(worker, hashedFiles[index])) InterlockedExchange(&contentDiffers, 1);
    }
    return 0;
}

// At most the cores, the files, the pool and one per hashBytesPerThread of
// content; the main flow is one of them.
static unsigned hashThreadCount(const HashedFile* files, size_t count) {
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += files[i].size;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    unsigned threads = system.dwNumberOfProcessors;
    if (threads > hashWorkerCapacity) threads = hashWorkerCapacity;
    if (threads > count) threads = static_cast<unsigned>(count);
    if (threads > bytes / hashBytesPerThread) threads = static_cast<unsigned>(bytes / hashBytesPerThread);
    return threads > 0 ? threads : 1;
}

// Workers that cannot be started are done without: the main flow hashes
// whatever is left.
bool contentsMatchDigests(const HashedFile* files, size_t count) {
    hashedFiles = files;
    hashedFileCount = static_cast<LONG>(count);
    nextHashedFile = 0;
    contentDiffers = 0;
    HANDLE threads[hashWorkerCapacity];
    unsigned started = 0;
    for (unsigned wanted = hashThreadCount(files, count); started + 1 < wanted; ++started) {
        threads[started] = CreateThread(nullptr, hashWorkerStackBytes, runHashWorker,
                                        reinterpret_cast<LPVOID>(static_cast<size_t>(started + 1)),
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (threads[started] == nullptr) break;
    }
    runHashWorker(nullptr);
    bool ended = started == 0 ||
                 WaitForMultipleObjects(started, threads, TRUE, hashWorkerWaitMilliseconds) < WAIT_OBJECT_0 + started;
    for (unsigned i = 0; i < started; ++i) CloseHandle(threads[i]);
    return ended && contentDiffers == 0;
}
