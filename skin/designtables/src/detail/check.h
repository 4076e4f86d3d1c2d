#pragma once
// Checks of the readers' invariants: active in debug builds, compiled out where NDEBUG is set
// (release). A failed check is a fault of this library, never of a file: it stops the program
// at once, where the fault is, before a wrong value can travel on.
#include <cstdio>
#include <cstdlib>

#ifdef NDEBUG
#define DT_CHECK(cond) static_cast<void>(0)
#else
#define DT_CHECK(cond)                                                                          \
    ((cond) ? static_cast<void>(0)                                                              \
            : ::orvel::designtables::detail::check_failed(#cond, __FILE__, __LINE__))
#endif

namespace orvel::designtables::detail {

[[noreturn, gnu::cold]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: design-table reader invariant broken: %s\n", file, line, what);
    std::abort();
}

}  // namespace orvel::designtables::detail
