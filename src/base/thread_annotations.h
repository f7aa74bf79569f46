#pragma once
// Lock rules written where the compiler can check them: Clang's thread
// safety analysis reads these (the clang build turns -Wthread-safety on);
// other compilers see nothing. A member GUARDED_BY a mutex may be touched
// only with that mutex held; a function that REQUIRES one expects its
// caller to hold it.

#if defined(__clang__)
#define QUARL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUARL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUARL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUARL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUARL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QUARL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUARL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUARL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUARL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUARL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUARL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUARL_THREAD_ANNOTATION(no_thread_safety_analysis)
