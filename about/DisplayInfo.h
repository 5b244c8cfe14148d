#pragma once

#include <cstdint>

namespace platform {
class Platform;
}

// The display mode of the primary monitor as the About window shows it. All
// values stay 0 when the mode cannot be read.
struct DisplayInfo {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint64_t Colors = 0;
    std::uint32_t Frequency = 0; // whole hertz

    static DisplayInfo Retrieve(platform::Platform &platform);
};

// Number of colours of a screen with `bitsPerPixel`: 32 counts as 24 (the
// fourth byte carries no colour), below 2 gives 2, else 2 to the power of it.
std::uint64_t ColorCount(int bitsPerPixel);
