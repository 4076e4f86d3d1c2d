#pragma once
// The structural scan the fast reader walks, behind one small interface. Two adapters stand
// behind it and a build takes one: simdjson's own first stage (an interface simdjson keeps to
// itself, written against one version and checked against it when the build is configured),
// or a scan of our own on simdjson's public API (its UTF-8 check), for every other version.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvel::designtables::detail {

class StructuralScan {
  public:
    StructuralScan();
    ~StructuralScan();
    StructuralScan(const StructuralScan&) = delete;
    StructuralScan& operator=(const StructuralScan&) = delete;

    // Scans `size` bytes followed by kPadding zero bytes: checks the UTF-8 of the whole input,
    // closes every text (no control character inside) and finds the structural positions: every
    // `{ } [ ] : ,` outside texts, every text's opening quote and the first byte of every other
    // run of bytes outside texts. After the last position come two more that point at the end
    // of the input (where the padding's zero bytes match nothing), then a 0. False where the
    // input is refused so far or the scan cannot be had.
    bool scan(const char* padded, std::size_t size);
    const std::uint32_t* positions() const noexcept { return positions_; }
    std::uint32_t count() const noexcept { return count_; }

    // Unescapes the text that starts at `first` (the byte after its opening quote) into `dst`,
    // which has room for the text's bytes up to its closing quote and kPadding more; the end
    // of what it wrote, or nullptr for an escape it does not take (the reference decides).
    char* unescape(const char* first, char* dst) const;

    // Which adapter this build uses, for tests and benchmarks ("simdjson internal" or
    // "simdjson public").
    static const char* adapter() noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
    const std::uint32_t* positions_ = nullptr;
    std::uint32_t count_ = 0;
};

}  // namespace orvel::designtables::detail
