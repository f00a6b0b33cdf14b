#pragma once

// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// mutex guards a member, which locks a function needs, takes or gives back.
// Other compilers see nothing.

#if defined(__clang__)
#define VANTREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTREL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"), or an object that holds one for its scope.
#define VANTREL_CAPABILITY(name) VANTREL_THREAD_ANNOTATION(capability(name))
#define VANTREL_SCOPED_CAPABILITY VANTREL_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only while the named mutex is held; for a
// pointer, the object it points to.
#define VANTREL_GUARDED_BY(x) VANTREL_THREAD_ANNOTATION(guarded_by(x))
#define VANTREL_PT_GUARDED_BY(x) VANTREL_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order between two mutexes.
#define VANTREL_ACQUIRED_BEFORE(...) VANTREL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VANTREL_ACQUIRED_AFTER(...) VANTREL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// A function called with the mutexes held (at least shared), or that must not
// be called with them held (it takes them itself).
#define VANTREL_REQUIRES(...) VANTREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VANTREL_REQUIRES_SHARED(...) VANTREL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VANTREL_EXCLUDES(...) VANTREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes, tries to take or gives back a lock; _SHARED for a
// reader's share of it, _GENERIC for whichever kind was taken.
#define VANTREL_ACQUIRE(...) VANTREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VANTREL_ACQUIRE_SHARED(...) VANTREL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VANTREL_TRY_ACQUIRE(...) VANTREL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VANTREL_RELEASE(...) VANTREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VANTREL_RELEASE_SHARED(...) VANTREL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VANTREL_RELEASE_GENERIC(...) VANTREL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))

// A function that returns the mutex named.
#define VANTREL_RETURN_CAPABILITY(x) VANTREL_THREAD_ANNOTATION(lock_returned(x))

// A function the analysis cannot follow (say why where it is used).
#define VANTREL_NO_THREAD_SAFETY_ANALYSIS VANTREL_THREAD_ANNOTATION(no_thread_safety_analysis)
