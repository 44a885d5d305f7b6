#include "parallel/Workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

namespace MathParser {
namespace detail {

namespace {

std::atomic<long> startsAllowed{-1};

// A thread running f, or std::system_error where none can be started.
template <class F>
std::thread startThread(F&& f) {
    for (long allowed = startsAllowed.load(); allowed >= 0;) {
        if (allowed == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (startsAllowed.compare_exchange_weak(allowed, allowed - 1))
            break;
    }
    return std::thread(std::forward<F>(f));
}

long processId() noexcept {
#if defined(_WIN32)
    return 0; // no fork there
#else
    return static_cast<long>(getpid());
#endif
}

// The threads kept between calls.
class Pool {
public:
    static Pool* instance() {
        static std::mutex made;
        static Pool* pool = nullptr;
        const std::lock_guard<std::mutex> lock(made);
        // A fork's child leaves the parent's pool behind, as it must: its
        // threads do not exist there, and its locks may be held by them.
        if (!pool || pool->mProcess != processId())
            pool = new Pool();
        return pool;
    }

    // Whether this call may have the threads: one call at a time has them,
    // release() gives them back. (A flag rather than a lock: a call from
    // within a part, on the thread that has them, asks too.)
    bool take() noexcept { return !mBusy.exchange(true, std::memory_order_acquire); }
    void release() noexcept { mBusy.store(false, std::memory_order_release); }

    // Once taken: runs part over as many kept threads as can be had.
    std::size_t dispatch(std::size_t parts, const std::function<void(std::size_t)>& part) {
        try {
            // Room first: a started thread must not be dropped for want of a place.
            mThreads.reserve(parts - 1);
            while (mThreads.size() + 1 < parts)
                mThreads.push_back(startThread([this, k = mThreads.size() + 1] { serve(k); }));
        } catch (...) {
            // no more threads: those there are do the work
        }
        const std::size_t used = std::min(parts, mThreads.size() + 1);
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mPart = &part;
            mParts = used;
            mPending = used - 1;
            ++mRound;
        }
        if (used > 1)
            mWake.notify_all();
        part(0);
        std::unique_lock<std::mutex> lock(mMutex);
        mDone.wait(lock, [this] { return mPending == 0; });
        mPart = nullptr;
        return used;
    }

private:
    void serve(std::size_t k) {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [&] { return mRound != seen; });
            seen = mRound;
            if (k >= mParts)
                continue;
            const std::function<void(std::size_t)>& part = *mPart;
            lock.unlock();
            part(k);
            lock.lock();
            if (--mPending == 0)
                mDone.notify_one();
        }
    }

    const long mProcess = processId();
    std::atomic<bool> mBusy{false};
    std::mutex mMutex;
    std::condition_variable mWake, mDone;
    std::vector<std::thread> mThreads; // never joined: they serve until the process ends
    const std::function<void(std::size_t)>* mPart = nullptr;
    std::size_t mParts = 0, mPending = 0;
    std::uint64_t mRound = 0;
};

} // namespace

std::size_t runParts(std::size_t parts, const std::function<void(std::size_t)>& part) {
    if (parts <= 1) {
        part(0);
        return 1;
    }
    Pool* pool = nullptr;
    try {
        pool = Pool::instance();
    } catch (...) {
        // no pool to be had: threads of the call's own
    }
    if (pool && pool->take()) {
        struct Release {
            Pool* pool;
            ~Release() { pool->release(); }
        } release{pool};
        return pool->dispatch(parts, part);
    }
    std::vector<std::thread> own;
    try {
        own.reserve(parts - 1);
        for (std::size_t k = 1; k < parts; ++k)
            own.push_back(startThread([&part, k] { part(k); }));
    } catch (...) {
        // fewer threads: the parts started take the others' work
    }
    part(0);
    for (std::thread& t : own)
        t.join();
    return own.size() + 1;
}

void refuseThreadStartsForTesting(long allowed) noexcept { startsAllowed.store(allowed < 0 ? -1 : allowed); }

} // namespace detail
} // namespace MathParser
