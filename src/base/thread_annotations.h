#pragma once

// Which mutex guards what, stated so that clang's -Wthread-safety checks it at compile time:
// a member marked GUARDED_BY(mu) is read or written only with `mu` held, a function marked
// REQUIRES(mu) is called only with it held, one marked EXCLUDES(mu) only without it. The
// lockable types are base::Mutex and its scoped holders (base/mutex.h): libstdc++'s std::mutex
// carries no such attribute. g++ has no such analysis, so there the macros are nothing.

#if defined(__clang__)
#define TP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TP_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a mutex).
#define CAPABILITY(name) TP_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from their construction to their destruction.
#define SCOPED_CAPABILITY TP_THREAD_ANNOTATION(scoped_lockable)

// State read and written only with the lock held; for a pointer, the state it points to.
#define GUARDED_BY(mu) TP_THREAD_ANNOTATION(guarded_by(mu))
#define PT_GUARDED_BY(mu) TP_THREAD_ANNOTATION(pt_guarded_by(mu))

// A function called only with the lock held, or only without it.
#define REQUIRES(...) TP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes the lock, one that gives it back, and one that takes it only when it
// returns the given value.
#define ACQUIRE(...) TP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// A function that returns the named lock, so that callers can name it.
#define RETURN_CAPABILITY(mu) TP_THREAD_ANNOTATION(lock_returned(mu))

// Tells the analysis that the lock is held here, where it cannot see that for itself.
#define ASSERT_CAPABILITY(mu) TP_THREAD_ANNOTATION(assert_capability(mu))

// The escape from the analysis, for a function whose locking it cannot follow; each use says
// why beside it.
#define NO_THREAD_SAFETY_ANALYSIS TP_THREAD_ANNOTATION(no_thread_safety_analysis)
