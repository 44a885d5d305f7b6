#include "mathparser/Cores.h"

#include <thread>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#elif defined(__linux__)
#  include <sched.h>
#  include <cstdlib>
#endif

namespace mathparser {

namespace {

unsigned hardwareCount() noexcept {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

} // namespace

#if defined(_WIN32)

unsigned usableCores() noexcept {
    // A process whose affinity spans one group reports it here; one that
    // Windows placed across several groups (more than 64 processors) reports
    // a zero mask, and may then use the active processors of all of them.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count == 0 ? 1 : count;
    }
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all == 0 ? hardwareCount() : static_cast<unsigned>(all);
}

#elif defined(__linux__)

unsigned usableCores() noexcept {
    // The fixed-size set holds 1,024 processors; a machine with more needs a
    // set sized for it, grown until the kernel accepts it.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        return n > 0 ? static_cast<unsigned>(n) : 1;
    }
    for (int size = 2048; size <= (1 << 20); size *= 2) {
        cpu_set_t* big = CPU_ALLOC(size);
        if (big == nullptr)
            break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, big);
        if (sched_getaffinity(0, bytes, big) == 0) {
            const int n = CPU_COUNT_S(bytes, big);
            CPU_FREE(big);
            return n > 0 ? static_cast<unsigned>(n) : 1;
        }
        CPU_FREE(big);
    }
    return hardwareCount();
}

#else

unsigned usableCores() noexcept { return hardwareCount(); }

#endif

} // namespace mathparser
