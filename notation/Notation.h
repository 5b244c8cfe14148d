#pragma once

// The colour value and its seven textual notations. Plain C++, no Qt.

#include <cstdint>
#include <functional>
#include <string>

// Signed 32-bit colour: 0x00BBGGRR for a plain RGB value (red in the lowest
// byte); a negative value refers to a system colour whose index is the lowest
// byte; 0xFFFFFFFF is a failed screen reading.
using TColor = std::int32_t;

enum class ColorNotation { Html, Hex, DecimalRgb, DecimalHsl, TColorName, Cpp, Chat };

// Present RGB value (0x00BBGGRR) of the system colour `index`; black for an
// index that is no system colour.
using SystemColorLookup = std::function<TColor(int index)>;

std::string ColorToHtml(TColor color);   // "#RRGGBB"
std::string ColorToHex(TColor color);    // "RRGGBB"
std::string ColorToBgrHex(TColor color); // "BBGGRR"

// A system colour reference resolved through `lookup`; other values unchanged.
TColor ColorToRGB(TColor color, const SystemColorLookup &lookup);

// Hue, saturation and lightness on the 0..240 scale.
void RgbToHsl(TColor color, const SystemColorLookup &lookup, std::uint8_t &hue, std::uint8_t &saturation,
              std::uint8_t &lightness);

// The colour's name ("clRed"), else "$" and eight upper-case hex digits.
std::string ColorToString(TColor color);

// The two texts of one notation: the notation proper (what the hot key copies)
// and the status line's text. UTF-8.
struct NotationTexts {
    std::string memo;
    std::string status;
};

NotationTexts FormatColor(ColorNotation notation, TColor color, const SystemColorLookup &lookup);
