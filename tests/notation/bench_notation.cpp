// Prints the time and heap allocations of one FormatColor call per notation;
// the readout makes one such call every 50 ms.

#include "Notation.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
long allocations = 0;
}

void *operator new(std::size_t size) {
    ++allocations;
    if (void *block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void *block) noexcept {
    std::free(block);
}
void operator delete(void *block, std::size_t) noexcept {
    std::free(block);
}

int main() {
    const struct {
        ColorNotation notation;
        const char *label;
    } notations[] = {
        {ColorNotation::Html, "Html"},
        {ColorNotation::Hex, "Hex"},
        {ColorNotation::DecimalRgb, "DecimalRgb"},
        {ColorNotation::DecimalHsl, "DecimalHsl"},
        {ColorNotation::TColorName, "TColorName"},
        {ColorNotation::Cpp, "Cpp"},
        {ColorNotation::Chat, "Chat"},
    };
    const SystemColorLookup lookup = [](int) { return TColor{0}; };
    constexpr int kCalls = 200000;

    std::printf("%-12s %10s %14s %12s\n", "notation", "ns/call", "allocs/call", "text bytes");
    for (const auto &[notation, label] : notations) {
        std::size_t checksum = 0;
        const long allocationsBefore = allocations;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            // Step through colours so that names, sums and digit counts vary.
            const NotationTexts texts = FormatColor(notation, static_cast<TColor>(i * 83), lookup);
            checksum += texts.memo.size() + texts.status.size();
        }
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%-12s %10.1f %14.2f %12zu\n", label, elapsed.count() / kCalls,
                    double(allocations - allocationsBefore) / kCalls, checksum);
    }
    return 0;
}
