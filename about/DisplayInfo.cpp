#include "DisplayInfo.h"

#include "Platform.h"

#include <algorithm>

DisplayInfo DisplayInfo::Retrieve(platform::Platform &platform) {
    const platform::DisplayMode mode = platform.displayMode();
    if (mode.width == 0 && mode.height == 0 && mode.frequency == 0)
        return {};
    return {mode.width, mode.height, ColorCount(platform.screenBitsPerPixel()), mode.frequency};
}

std::uint64_t ColorCount(int bitsPerPixel) {
    if (bitsPerPixel == 32)
        bitsPerPixel = 24;
    if (bitsPerPixel < 2)
        return 2;
    // No screen is deeper than 32 bits; the cap only keeps the shift defined.
    return std::uint64_t{1} << std::min(bitsPerPixel, 63);
}
