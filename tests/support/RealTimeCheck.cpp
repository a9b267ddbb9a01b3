// The test program's own heap and lock entry points: every call passes here, and the ones made
// on a flagged thread are counted before they go on to the real function.

#include "tests/support/RealTimeCheck.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <new>

// GCC takes free() in a replaced operator delete for a mismatch; here it is the pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Where the memory really comes from: the C library's allocator, or, when a sanitizer owns the
// heap, the sanitizer's (its replacements of malloc are there under these names).
#if QUENORA_SANITIZER_OWNS_HEAP
extern "C"
{
    void* __interceptor_malloc (std::size_t);
    void* __interceptor_calloc (std::size_t, std::size_t);
    void* __interceptor_realloc (void*, std::size_t);
    void __interceptor_free (void*);
    void* __interceptor_memalign (std::size_t, std::size_t);
    void* __interceptor_aligned_alloc (std::size_t, std::size_t);
    int __interceptor_posix_memalign (void**, std::size_t, std::size_t);
    void* __interceptor_valloc (std::size_t);
    void* __interceptor_pvalloc (std::size_t);
}
#define QUENORA_REAL_ALLOC(name) __interceptor_##name
#else
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);
}
// Pastes the name onto the allocator's own entry point: QUENORA_REAL_ALLOC (malloc) is
// __libc_malloc in this branch. A plain malloc in the functions below would come back to the
// replacement and recurse without end.
#define QUENORA_REAL_ALLOC(name) __libc_##name

namespace
{
    // Built on memalign so that the macro has a function of this name to reach. A power of two
    // shares no bit with the number below it: 32 & 31 is 0 and passes, 24 & 23 is 16 and is
    // refused.
    void* __libc_aligned_alloc (std::size_t alignment, std::size_t size)
    {
        if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        {
            errno = EINVAL;
            return nullptr;
        }

        return __libc_memalign (alignment, size);
    }

    // Hands its error back as the return value and leaves *result untouched on failure. With
    // 8-byte pointers an alignment of 4 fails the first test; 24 passes that one but fails the
    // second.
    int __libc_posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* memory = __libc_memalign (alignment, size);

        if (memory == nullptr)
            return ENOMEM;

        *result = memory;
        return 0;
    }
} // namespace
#endif

namespace
{
    // Plain data, so that the first allocations of the process (before any constructor) find
    // them ready; the thread-local ones in the program's static block, reached without a call.
    __attribute__ ((tls_model ("initial-exec"))) thread_local bool flaggedHere = false;
    // True while count or countLock is at work on this thread. Being per thread, it silences only
    // the thread that is inside the check, and the others go on counting.
    __attribute__ ((tls_model ("initial-exec"))) thread_local bool checking = false;

    // Opens the list of flagged threads to isFlagged; true while a Scope is in force. Otherwise a
    // thread without its own flag is done after this one load.
    std::atomic<bool> flagOthers{ false };
    constexpr int maxFlaggedThreads = 64;
    std::array<std::atomic<pthread_t>, maxFlaggedThreads> flaggedThreads{};
    // Slots at or past this number are ignored, whatever they still hold.
    std::atomic<int> numFlaggedThreads{ 0 };

    std::atomic<int> allocations{ 0 }, frees{ 0 }, locks{ 0 };

    // Runs on every allocation and lock of the process, so the cheap answers come first: the
    // thread's own flag, then the switch, and only then the walk through the list. It must neither
    // allocate nor lock.
    bool isFlagged() noexcept
    {
        if (flaggedHere)
            return true;

        if (! flagOthers.load (std::memory_order_relaxed))
            return false;

        const auto self = pthread_self();
        const auto count = numFlaggedThreads.load (std::memory_order_relaxed);

        for (int i = 0; i < count; ++i)
            if (pthread_equal (flaggedThreads[(std::size_t) i].load (std::memory_order_relaxed), self))
                return true;

        return false;
    }

    /** Whether the calling code lies in a hosted plugin's own library. */
    bool isInsidePlugin (void* caller) noexcept
    {
        // dladdr finds the library that holds the return address. A path such as
        // "/x/Name.vst3/Contents/x86_64-linux/Name.so" contains ".vst3/" and its calls are not
        // counted; an address dladdr cannot place is taken as not a plugin's.
        Dl_info info{};
        return dladdr (caller, &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, ".vst3/") != nullptr;
    }

    // Mutexes whose locks are known and let by (RealTimeCheck::acceptLocksTakenBy).
    constexpr int maxAcceptedMutexes = 256;
    // Known by address alone, so conditions are kept here beside mutexes: countLock is given
    // either.
    std::array<std::atomic<const void*>, maxAcceptedMutexes> acceptedMutexes{};
    std::atomic<int> numAcceptedMutexes{ 0 };
    std::atomic<bool> recordingAccepted{ false };

    // The acquire load pairs with the release store in accept: each slot below the number read
    // here has its address in place.
    bool isAccepted (const void* mutex) noexcept
    {
        const auto count = numAcceptedMutexes.load (std::memory_order_acquire);

        for (int i = 0; i < count; ++i)
            if (acceptedMutexes[(std::size_t) i].load (std::memory_order_relaxed) == mutex)
                return true;

        return false;
    }

    // Adds the address once. The slot is written before the number grows, so a reader on another
    // thread cannot see a slot that is not filled yet. When all 256 are taken, further addresses
    // are not recorded and their locks go on being counted.
    void accept (const void* mutex) noexcept
    {
        const auto index = numAcceptedMutexes.load();

        if (! isAccepted (mutex) && index < maxAcceptedMutexes)
        {
            acceptedMutexes[(std::size_t) index].store (mutex, std::memory_order_relaxed);
            numAcceptedMutexes.store (index + 1, std::memory_order_release);
        }
    }

    // caller is the return address read in the entry point itself, which names the code that asked
    // for the memory. Read in here, it would name the entry point and isInsidePlugin would judge
    // the wrong library.
    __attribute__ ((noinline)) void count (std::atomic<int>& counter, void* caller) noexcept
    {
        // The check's own calls (dladdr's) pass uncounted.
        if (checking || ! isFlagged())
            return;

        checking = true;

        if (! isInsidePlugin (caller))
            counter.fetch_add (1, std::memory_order_relaxed);

        checking = false;
    }

    /** A lock of `mutex` (or a wait on or signal of a condition) on the calling thread. */
    __attribute__ ((noinline)) void countLock (const void* mutex, void* caller) noexcept
    {
        if (checking || ! isFlagged())
            return;

        checking = true;

        if (! isInsidePlugin (caller))
        {
            // While acceptLocksTakenBy runs, a lock is learned and not counted; at other times
            // only the locks of unlearned addresses count.
            if (recordingAccepted.load (std::memory_order_relaxed))
                accept (mutex);
            else if (! isAccepted (mutex))
                locks.fetch_add (1, std::memory_order_relaxed);
        }

        checking = false;
    }

    /** The next definition of a pthread function after this program's: the C library's, or a
        sanitizer's wrapper of it. Looked up on first use; the dynamic loader's own locks are
        internal to the C library and do not come back here. */
    template <typename Function>
    Function nextDefinition (const char* name, std::atomic<void*>& cache) noexcept
    {
        // Threads that arrive together may each do the lookup. They store the same address, so the
        // cache needs no lock, which would itself pass through the functions replaced here.
        auto* address = cache.load (std::memory_order_acquire);

        if (address == nullptr)
        {
            // RTLD_NEXT passes over this program's own definition; an ordinary lookup would find
            // the replacement and call it forever.
            address = dlsym (RTLD_NEXT, name);
            cache.store (address, std::memory_order_release);
        }

        return reinterpret_cast<Function> (address);
    }

    void* allocateFor (std::size_t size, void* caller) noexcept
    {
        count (allocations, caller);
        // operator new must give a real pointer even for zero bytes, while malloc (0) may return
        // null, which orThrow would take for a lack of memory. One byte is asked for instead.
        return QUENORA_REAL_ALLOC (malloc) (size == 0 ? 1 : size);
    }

    void* allocateAlignedFor (std::size_t size, std::align_val_t alignment, void* caller) noexcept
    {
        count (allocations, caller);
        return QUENORA_REAL_ALLOC (memalign) ((std::size_t) alignment, size == 0 ? 1 : size);
    }

    // Shared by free and the delete operators. A null pointer releases nothing, so it is not
    // counted, though it is still passed on.
    void freeFor (void* memory, void* caller) noexcept
    {
        if (memory != nullptr)
            count (frees, caller);

        QUENORA_REAL_ALLOC (free)
        (memory);
    }

    // For the throwing forms of operator new; the nothrow forms return the null as it is.
    void* orThrow (void* memory)
    {
        if (memory == nullptr)
            throw std::bad_alloc();

        return memory;
    }
} // namespace

namespace RealTimeCheck
{
    // Three separate loads, not one snapshot: a flagged thread still at work can change one
    // counter between them.
    Counts counted() noexcept
    {
        return { allocations.load(), frees.load(), locks.load() };
    }

    void reset() noexcept
    {
        allocations = 0;
        frees = 0;
        locks = 0;
    }

    // The slot is filled before the number takes it in, so isFlagged never compares with an
    // unfilled one. A thread past the 64th is not added. Being listed has an effect only while a
    // Scope is in force.
    void flagThread (pthread_t thread) noexcept
    {
        const auto index = numFlaggedThreads.load();

        if (index < maxFlaggedThreads)
        {
            flaggedThreads[(std::size_t) index] = thread;
            numFlaggedThreads = index + 1;
        }
    }

    void clearFlaggedThreads() noexcept
    {
        numFlaggedThreads = 0;
    }

    // The thread is flagged for the time of the work because countLock looks at a mutex only on a
    // flagged thread; its earlier flag is put back afterwards. Allocations and frees made by the
    // work are counted as usual.
    void acceptLocksTakenBy (const std::function<void()>& work)
    {
        const auto wasFlagged = flaggedHere;
        flaggedHere = true;
        recordingAccepted = true;
        work();
        recordingAccepted = false;
        flaggedHere = wasFlagged;
    }

    // An address means nothing once its mutex is gone: a new mutex at the same place would be let
    // by as if it were the old one.
    void clearAcceptedLocks() noexcept
    {
        numAcceptedMutexes = 0;
    }

    // Flags the thread that creates it and lets the threads given to flagThread count as well.
    Scope::Scope() noexcept
    {
        flaggedHere = true;
        flagOthers = true;
    }

    // Has to run on the thread that created the Scope, since flaggedHere belongs to the thread
    // that writes it.
    Scope::~Scope()
    {
        flagOthers = false;
        flaggedHere = false;
    }
} // namespace RealTimeCheck

extern "C"
{
    // Counted before the call, so a request that fails counts too.
    void* malloc (std::size_t size) noexcept
    {
        count (allocations, __builtin_return_address (0));
        return QUENORA_REAL_ALLOC (malloc) (size);
    }

    void* calloc (std::size_t number, std::size_t size) noexcept
    {
        count (allocations, __builtin_return_address (0));
        return QUENORA_REAL_ALLOC (calloc) (number, size);
    }

    // Counts as one allocation and no free, whether the block grows, shrinks or moves.
    void* realloc (void* memory, std::size_t size) noexcept
    {
        count (allocations, __builtin_return_address (0));
        return QUENORA_REAL_ALLOC (realloc) (memory, size);
    }

    void free (void* memory) noexcept
    {
        freeFor (memory, __builtin_return_address (0));
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        count (allocations, __builtin_return_address (0));
        return QUENORA_REAL_ALLOC (memalign) (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        count (allocations, __builtin_return_address (0));
        return QUENORA_REAL_ALLOC (aligned_alloc) (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        count (allocations, __builtin_return_address (0));
        return QUENORA_REAL_ALLOC (posix_memalign) (result, alignment, size);
    }

    void* valloc (std::size_t size) noexcept
    {
        count (allocations, __builtin_return_address (0));
        return QUENORA_REAL_ALLOC (valloc) (size);
    }

    void* pvalloc (std::size_t size) noexcept
    {
        count (allocations, __builtin_return_address (0));
        return QUENORA_REAL_ALLOC (pvalloc) (size);
    }

    // The cache is initialised at compile time, so entering the function for the first time needs
    // no guard, which could take a lock of its own.
    int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
    {
        static std::atomic<void*> next{ nullptr };
        countLock (mutex, __builtin_return_address (0));
        return nextDefinition<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock", next) (mutex);
    }

    // An attempt counts whether or not it gets the mutex.
    int pthread_mutex_trylock (pthread_mutex_t* mutex) noexcept
    {
        static std::atomic<void*> next{ nullptr };
        countLock (mutex, __builtin_return_address (0));
        return nextDefinition<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock", next) (mutex);
    }

    int pthread_cond_signal (pthread_cond_t* condition) noexcept
    {
        static std::atomic<void*> next{ nullptr };
        countLock (condition, __builtin_return_address (0));
        return nextDefinition<int (*) (pthread_cond_t*)> ("pthread_cond_signal", next) (condition);
    }

    int pthread_cond_broadcast (pthread_cond_t* condition) noexcept
    {
        static std::atomic<void*> next{ nullptr };
        countLock (condition, __builtin_return_address (0));
        return nextDefinition<int (*) (pthread_cond_t*)> ("pthread_cond_broadcast", next) (condition);
    }

    // A wait counts once, under the condition's address; the mutex is only passed on. It is not
    // noexcept, as the signalling functions are, because a wait is a cancellation point and glibc
    // cancels a thread by unwinding its stack through here.
    int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        static std::atomic<void*> next{ nullptr };
        countLock (condition, __builtin_return_address (0));
        return nextDefinition<int (*) (pthread_cond_t*, pthread_mutex_t*)> ("pthread_cond_wait", next) (condition, mutex);
    }

    int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until)
    {
        static std::atomic<void*> next{ nullptr };
        countLock (condition, __builtin_return_address (0));
        return nextDefinition<int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*)> ("pthread_cond_timedwait", next) (condition, mutex, until);
    }
}

// Each form reads its own return address and goes to the real allocator directly. Going through
// malloc above would count the request a second time, with this operator as the caller.
void* operator new (std::size_t size) { return orThrow (allocateFor (size, __builtin_return_address (0))); }
void* operator new[] (std::size_t size) { return orThrow (allocateFor (size, __builtin_return_address (0))); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateFor (size, __builtin_return_address (0)); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateFor (size, __builtin_return_address (0)); }
void* operator new (std::size_t size, std::align_val_t alignment) { return orThrow (allocateAlignedFor (size, alignment, __builtin_return_address (0))); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return orThrow (allocateAlignedFor (size, alignment, __builtin_return_address (0))); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAlignedFor (size, alignment, __builtin_return_address (0)); }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAlignedFor (size, alignment, __builtin_return_address (0)); }

// Size and alignment are dropped in all the forms: the C allocator takes back blocks from malloc
// and memalign through the same free.
void operator delete (void* p) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete[] (void* p) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete (void* p, std::size_t) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete[] (void* p, std::size_t) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete (void* p, const std::nothrow_t&) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete (void* p, std::align_val_t) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete[] (void* p, std::align_val_t) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { freeFor (p, __builtin_return_address (0)); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { freeFor (p, __builtin_return_address (0)); }
