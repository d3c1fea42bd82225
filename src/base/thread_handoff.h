// Hand-offs between threads that ThreadSanitizer cannot see: work passed through Qt's event queues
// or its thread waits, whose locks live in Qt's own (uninstrumented) code. Under ThreadSanitizer
// `handoff_release(p)` on the sending thread and `handoff_acquire(p)` on the receiving one order
// what the sender wrote before the first with what the receiver reads after the second; in other
// builds both are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZANFOLD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZANFOLD_TSAN 1
#endif
#endif

#ifdef ZANFOLD_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace zanfold {

// Whether this build runs under ThreadSanitizer.
#ifdef ZANFOLD_TSAN
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

inline void handoff_release([[maybe_unused]] const void* token) {
#ifdef ZANFOLD_TSAN
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void handoff_acquire([[maybe_unused]] const void* token) {
#ifdef ZANFOLD_TSAN
    __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace zanfold
