#pragma once
// Shared by the fuzz targets: what counts as a find beyond what the sanitizers report.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace orvel::fuzz {

// A property of the code under test that does not hold: report and stop, as a crash would.
[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

inline void expect(bool ok, const char* what) {
    if (!ok) violated(what);
}

// A refused input must say why.
inline void expect_message(const std::exception& e) {
    expect(*e.what() != '\0', "an error without a message");
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace orvel::fuzz
