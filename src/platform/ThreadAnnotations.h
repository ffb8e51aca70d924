// Clang thread-safety annotations; empty under other compilers.
#pragma once

#if defined(__clang__)
// Under Clang each macro becomes the attribute that -Wthread-safety checks; other compilers see
// nothing, so annotated code builds the same either way.
#define STREVIO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define STREVIO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) STREVIO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY STREVIO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) STREVIO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) STREVIO_THREAD_ANNOTATION(pt_guarded_by(x))
// Declare lock order between capabilities, as UserDefaults' writeMutex before mutex.
#define ACQUIRED_BEFORE(...) STREVIO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) STREVIO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// Marks functions and lambdas that must be called with the lock already held, as in the wait
// predicates.
#define REQUIRES(...) STREVIO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) STREVIO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) STREVIO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) STREVIO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) STREVIO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) STREVIO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) STREVIO_THREAD_ANNOTATION(lock_returned(x))
// Turns the analysis off for a single function.
#define NO_THREAD_SAFETY_ANALYSIS STREVIO_THREAD_ANNOTATION(no_thread_safety_analysis)
