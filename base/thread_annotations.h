#ifndef THISTLE_BASE_THREAD_ANNOTATIONS_H_
#define THISTLE_BASE_THREAD_ANNOTATIONS_H_

// Clang's thread-safety annotations: which mutex guards a member, which
// functions take, need or must not hold one. `make thread-check` compiles
// the sources with -Wthread-safety, so that a guarded member touched
// without its lock fails the check. Other compilers see nothing.
//
// GUARDED_BY(m) on a member: read and written only with m held.
// REQUIRES(m) on a function: called with m held; EXCLUDES(m): without it.
// ACQUIRE / RELEASE / TRY_ACQUIRE: the function takes or lets go of it.
// NO_THREAD_SAFETY_ANALYSIS: the function is not checked; say why.

#if defined(__clang__)
#define THISTLE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define THISTLE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) THISTLE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY THISTLE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) THISTLE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) THISTLE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) THISTLE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THISTLE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THISTLE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THISTLE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THISTLE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS THISTLE_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif  // THISTLE_BASE_THREAD_ANNOTATIONS_H_
