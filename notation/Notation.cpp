/*
 * Turns a TColor, with red in the lowest byte, into the texts of each ColorNotation. Values below
 * zero are system colour references: ColorToRGB resolves them through the caller's lookup with the
 * low byte as index, and only RgbToHsl goes through that step. ColorToString prefers a name from
 * the table and otherwise prints all four bytes. FormatColor builds the value box text with
 * MemoText and derives the status line from it by prefixing.
 */
#include "Notation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace {

// Channels come from the value read as unsigned; the top byte plays no part.
constexpr std::uint32_t Bits(TColor color) {
    // Shifting the unsigned value avoids sign extension when the top bit is set.
    return static_cast<std::uint32_t>(color);
}
constexpr int Red(TColor color) {
    return static_cast<int>(Bits(color) & 0xFF);
}
constexpr int Green(TColor color) {
    return static_cast<int>((Bits(color) >> 8) & 0xFF);
}
constexpr int Blue(TColor color) {
    return static_cast<int>((Bits(color) >> 16) & 0xFF);
}

// Sets the top bit above the index. ColorToRGB sends such a value, read as below zero, to lookup
// with its low byte; for example, SystemColor(13) gives index 13.
constexpr TColor SystemColor(int index) {
    return static_cast<TColor>(0x80000000u + static_cast<std::uint32_t>(index));
}

struct ColorName {
    TColor value;
    std::string_view name;
};

// Searched linearly for an exact value match. Indices 25 and 26 have no entry, so those values
// print as hex.
constexpr std::array<ColorName, 49> kColorNames{{
    {0x00000000, "clBlack"},
    {0x00000080, "clMaroon"},
    {0x00008000, "clGreen"},
    {0x00008080, "clOlive"},
    {0x00800000, "clNavy"},
    {0x00800080, "clPurple"},
    {0x00808000, "clTeal"},
    {0x00808080, "clGray"},
    {0x00C0C0C0, "clSilver"},
    {0x000000FF, "clRed"},
    {0x0000FF00, "clLime"},
    {0x0000FFFF, "clYellow"},
    {0x00FF0000, "clBlue"},
    {0x00FF00FF, "clFuchsia"},
    {0x00FFFF00, "clAqua"},
    {0x00FFFFFF, "clWhite"},
    {0x00C0DCC0, "clMoneyGreen"},
    {0x00F0CAA6, "clSkyBlue"},
    {0x00F0FBFF, "clCream"},
    {0x00A4A0A0, "clMedGray"},
    {0x1FFFFFFF, "clNone"},
    {0x20000000, "clDefault"},
    {SystemColor(0), "clScrollBar"},
    {SystemColor(1), "clBackground"},
    {SystemColor(2), "clActiveCaption"},
    {SystemColor(3), "clInactiveCaption"},
    {SystemColor(4), "clMenu"},
    {SystemColor(5), "clWindow"},
    {SystemColor(6), "clWindowFrame"},
    {SystemColor(7), "clMenuText"},
    {SystemColor(8), "clWindowText"},
    {SystemColor(9), "clCaptionText"},
    {SystemColor(10), "clActiveBorder"},
    {SystemColor(11), "clInactiveBorder"},
    {SystemColor(12), "clAppWorkSpace"},
    {SystemColor(13), "clHighlight"},
    {SystemColor(14), "clHighlightText"},
    {SystemColor(15), "clBtnFace"},
    {SystemColor(16), "clBtnShadow"},
    {SystemColor(17), "clGrayText"},
    {SystemColor(18), "clBtnText"},
    {SystemColor(19), "clInactiveCaptionText"},
    {SystemColor(20), "clBtnHighlight"},
    {SystemColor(21), "cl3DDkShadow"},
    {SystemColor(22), "cl3DLight"},
    {SystemColor(23), "clInfoText"},
    {SystemColor(24), "clInfoBk"},
    {SystemColor(27), "clGradientActiveCaption"},
    {SystemColor(28), "clGradientInactiveCaption"},
}};

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two uppercase digits, high nibble first; only the low eight bits count. For example, 200 gives
// "C8".
void AppendHexByte(std::string &text, int byte) {
    text += kHexDigits[(byte >> 4) & 0xF];
    text += kHexDigits[byte & 0xF];
}

void AppendDecimal(std::string &text, int number) {
    // Twelve characters hold any 32-bit int, including "-2147483648". to_chars writes no
    // terminator, so the text is appended by range.
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, end);
}

constexpr std::string_view kStatusPrefix = "Farbe: ";

// Room for the longest HSL or RGB text, so that appending never reallocates.
constexpr std::size_t kLongestMemo = 64;

std::string DecimalRgbText(TColor color) {
    std::string text;
    text.reserve(kLongestMemo);
    text += "Rot: ";
    AppendDecimal(text, Red(color));
    text += " / Grün: ";
    AppendDecimal(text, Green(color));
    text += " / Blau: ";
    AppendDecimal(text, Blue(color));
    return text;
}

// The uint8_t results promote to int in AppendDecimal, so they print as numbers, not characters.
std::string DecimalHslText(TColor color, const SystemColorLookup &lookup) {
    std::uint8_t hue = 0;
    std::uint8_t saturation = 0;
    std::uint8_t lightness = 0;
    RgbToHsl(color, lookup, hue, saturation, lightness);
    // The hue is labelled "Farbe" too, hence the doubled word in the status line.
    std::string text;
    text.reserve(kLongestMemo);
    text += "Farbe: ";
    AppendDecimal(text, hue);
    text += " / Sättigung: ";
    AppendDecimal(text, saturation);
    text += " / Helligkeit: ";
    AppendDecimal(text, lightness);
    return text;
}

std::string WithPrefix(std::string_view prefix, const std::string &text) {
    std::string result;
    result.reserve(prefix.size() + text.size());
    result += prefix;
    result += text;
    return result;
}

// For example, with red 0x12, green 0x34 and blue 0x56, Cpp gives "0x00563412" and Chat gives
// "/color 123456".
std::string MemoText(ColorNotation notation, TColor color, const SystemColorLookup &lookup) {
    switch (notation) {
    case ColorNotation::Html:
        return ColorToHtml(color);
    case ColorNotation::Hex:
        return ColorToHex(color);
    case ColorNotation::DecimalRgb:
        return DecimalRgbText(color);
    case ColorNotation::DecimalHsl:
        return DecimalHslText(color, lookup);
    case ColorNotation::TColorName:
        return ColorToString(color);
    case ColorNotation::Cpp:
        return WithPrefix("0x00", ColorToBgrHex(color));
    case ColorNotation::Chat:
        return WithPrefix("/color ", ColorToHex(color));
    }
    // Reached only for a value outside the listed enumerators; it yields an empty text.
    return {};
}

} // namespace

// System colour values are not resolved here; the low three bytes print as they are.
std::string ColorToHtml(TColor color) {
    std::string text = "#";
    AppendHexByte(text, Red(color));
    AppendHexByte(text, Green(color));
    AppendHexByte(text, Blue(color));
    return text;
}

std::string ColorToHex(TColor color) {
    std::string text;
    AppendHexByte(text, Red(color));
    AppendHexByte(text, Green(color));
    AppendHexByte(text, Blue(color));
    return text;
}

std::string ColorToBgrHex(TColor color) {
    std::string text;
    AppendHexByte(text, Blue(color));
    AppendHexByte(text, Green(color));
    AppendHexByte(text, Red(color));
    return text;
}

TColor ColorToRGB(TColor color, const SystemColorLookup &lookup) {
    // A value of zero or above, including one with top-byte bits such as 0x1FFFFFFF, is returned
    // unchanged.
    if (color >= 0)
        return color;
    return lookup(static_cast<int>(Bits(color) & 0xFF));
}

void RgbToHsl(TColor color, const SystemColorLookup &lookup, std::uint8_t &hue, std::uint8_t &saturation,
              std::uint8_t &lightness) {
    // Produces H, S and L on a 0 to 240 scale. For pure red (255, 0, 0), sum and range are 255, L
    // = 61455 / 510 = 120, S = 61327 / 255 = 240, deltaG = deltaB = 40, and hue = 40 - 40 = 0.
    const TColor rgb = ColorToRGB(color, lookup);
    const int r = Red(rgb);
    const int g = Green(rgb);
    const int b = Blue(rgb);
    const int max = std::max(std::max(r, g), b);
    const int min = std::min(std::min(r, g), b);
    const int sum = max + min;
    const int range = max - min;

    const int l = (sum * 240 + 255) / 510;
    lightness = static_cast<std::uint8_t>(l);
    // Greys have no hue; 160 is used, with saturation 0.
    if (range == 0) {
        hue = 160;
        saturation = 0;
        return;
    }

    // With whole channel values, rounding each half down gives the same
    // truncated quotients as exact halves would.
    if (l <= 120)
        saturation = static_cast<std::uint8_t>((range * 240 + sum / 2) / sum);
    else
        saturation = static_cast<std::uint8_t>((range * 240 + (510 - sum) / 2) / (510 - sum));

    // Each delta lies between 0 and 40, a sixth of the 240 hue circle. The branch below then keeps
    // the hue within 0 to 239.
    const int deltaR = ((max - r) * 40 + range / 2) / range;
    const int deltaG = ((max - g) * 40 + range / 2) / range;
    const int deltaB = ((max - b) * 40 + range / 2) / range;
    int h;
    if (r == max)
        h = deltaB - deltaG;
    else if (g == max)
        h = 80 + deltaR - deltaB;
    else
        h = 160 + deltaG - deltaR;
    if (h < 0)
        h += 240;
    hue = static_cast<std::uint8_t>(h);
}

// Named values return their name; any other value gives "$" and eight digits, top byte first, so
// 0x00123456 becomes "$00123456".
std::string ColorToString(TColor color) {
    const auto entry = std::find_if(kColorNames.begin(), kColorNames.end(),
                                    [color](const ColorName &c) { return c.value == color; });
    if (entry != kColorNames.end())
        return std::string(entry->name);

    std::string text = "$";
    for (int shift = 24; shift >= 0; shift -= 8)
        AppendHexByte(text, static_cast<int>((Bits(color) >> shift) & 0xFF));
    return text;
}

NotationTexts FormatColor(ColorNotation notation, TColor color, const SystemColorLookup &lookup) {
    NotationTexts texts;
    texts.memo = MemoText(notation, color, lookup);
    // The status line is the value box text behind "Farbe: ".
    texts.status = WithPrefix(kStatusPrefix, texts.memo);
    return texts;
}
