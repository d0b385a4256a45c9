// A probe preloaded (LD_PRELOAD) into a run of the real engine: it counts what the audio
// callback does that it must not do. The engine marks each block of its audio callback by
// calling tonvik_audio_block_begin() and tonvik_audio_block_end(), which only exist while
// this library is loaded. Within a block, on that thread, the probe counts
//   allocations: malloc, calloc, realloc, free, and the aligned allocators;
//   lock waits: pthread_mutex_lock calls that find the mutex held, and futex waits made
//               through syscall();
//   OpenMP regions: calls of GOMP_parallel, each of which libgomp serves with a team of
//               threads it allocates or wakes.
// The first TONVIK_AUDIO_PROBE_SKIP blocks (16 by default) are left out: a driver and the
// synthesiser may set things up in them once. At exit the counts go to the file
// TONVIK_AUDIO_PROBE_REPORT (stderr without it) as "key: value" lines, with the callers of
// the first events counted, for whoever has to find them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Thread-local state in the initial TLS block: reading it never allocates.
__thread bool inBlock __attribute__((tls_model("initial-exec"))) = false;

std::atomic<std::uint64_t> blocks{0};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> lockWaits{0};
std::atomic<std::uint64_t> ompRegions{0};
std::uint64_t skipBlocks = 16;

// The callers of the first events counted.
constexpr int maxCallers = 16;
struct Caller {
    const char* kind;
    void* address;
};
Caller callers[maxCallers];
std::atomic<int> callerCount{0};

using MutexLock = int (*)(pthread_mutex_t*);
using Syscall = long (*)(long, long, long, long, long, long, long);
using Parallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
std::atomic<MutexLock> realMutexLock{nullptr};
std::atomic<Syscall> realSyscall{nullptr};
std::atomic<Parallel> realParallel{nullptr};

// The definition this library stands in front of. Looked up on first use: other libraries'
// constructors may lock a mutex before this library's own has run.
template <typename Function>
Function next(std::atomic<Function>& slot, const char* name)
{
    Function function = slot.load(std::memory_order_acquire);
    if (!function) {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        slot.store(function, std::memory_order_release);
    }
    return function;
}

bool watching()
{
    return inBlock;
}

void count(std::atomic<std::uint64_t>& counter, const char* kind, void* caller)
{
    counter.fetch_add(1, std::memory_order_relaxed);
    const int slot = callerCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < maxCallers)
        callers[slot] = {kind, caller};
}

void report()
{
    FILE* out = stderr;
    if (const char* path = std::getenv("TONVIK_AUDIO_PROBE_REPORT"))
        if (FILE* file = std::fopen(path, "w"))
            out = file;
    std::fprintf(out, "blocks: %llu\nblocks_skipped: %llu\nallocations: %llu\nlock_waits: %llu\nomp_regions: %llu\n",
                 static_cast<unsigned long long>(blocks.load()), static_cast<unsigned long long>(skipBlocks),
                 static_cast<unsigned long long>(allocations.load()),
                 static_cast<unsigned long long>(lockWaits.load()),
                 static_cast<unsigned long long>(ompRegions.load()));
    const int shown = std::min(callerCount.load(), maxCallers);
    for (int i = 0; i < shown; ++i) {
        Dl_info info{};
        const bool named = dladdr(callers[i].address, &info) != 0;
        std::fprintf(out, "caller: %s from %s (%s)\n", callers[i].kind,
                     named && info.dli_sname ? info.dli_sname : "?", named && info.dli_fname ? info.dli_fname : "?");
    }
    if (out != stderr)
        std::fclose(out);
}

__attribute__((constructor)) void start()
{
    if (const char* skip = std::getenv("TONVIK_AUDIO_PROBE_SKIP"))
        skipBlocks = std::strtoull(skip, nullptr, 10);
    next(realMutexLock, "pthread_mutex_lock");
    next(realSyscall, "syscall");
    next(realParallel, "GOMP_parallel");
    std::atexit(report);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void tonvik_audio_block_begin()
{
    if (blocks.fetch_add(1, std::memory_order_relaxed) >= skipBlocks)
        inBlock = true;
}

__attribute__((visibility("default"))) void tonvik_audio_block_end()
{
    inBlock = false;
}

__attribute__((visibility("default"))) void* malloc(std::size_t size)
{
    if (watching())
        count(allocations, "malloc", __builtin_return_address(0));
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t countOf, std::size_t size)
{
    if (watching())
        count(allocations, "calloc", __builtin_return_address(0));
    return __libc_calloc(countOf, size);
}

__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size)
{
    if (watching())
        count(allocations, "realloc", __builtin_return_address(0));
    return __libc_realloc(pointer, size);
}

__attribute__((visibility("default"))) void free(void* pointer)
{
    if (pointer && watching())
        count(allocations, "free", __builtin_return_address(0));
    __libc_free(pointer);
}

__attribute__((visibility("default"))) int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    if (watching())
        count(allocations, "posix_memalign", __builtin_return_address(0));
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *result = pointer;
    return 0;
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    if (watching())
        count(allocations, "aligned_alloc", __builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size)
{
    if (watching())
        count(allocations, "memalign", __builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (watching()) {
        // A lock that is free is taken at once; one that is held is a wait.
        if (pthread_mutex_trylock(mutex) == 0)
            return 0;
        count(lockWaits, "pthread_mutex_lock", __builtin_return_address(0));
    }
    return next(realMutexLock, "pthread_mutex_lock")(mutex);
}

__attribute__((visibility("default"))) long syscall(long number, ...)
{
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a)
        arg = va_arg(args, long);
    va_end(args);
    if (number == SYS_futex && watching()) {
        const long op = a[1] & FUTEX_CMD_MASK;
        if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET)
            count(lockWaits, "futex wait", __builtin_return_address(0));
    }
    return next(realSyscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

__attribute__((visibility("default"))) void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads,
                                                          unsigned flags)
{
    if (watching())
        count(ompRegions, "GOMP_parallel", __builtin_return_address(0));
    // What the region does inside is counted too.
    next(realParallel, "GOMP_parallel")(fn, data, threads, flags);
}

} // extern "C"
