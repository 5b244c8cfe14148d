/*
 * Checks the colour-notation functions from Notation.h through Qt's data-driven tests: each
 * `_data` slot adds rows and the slot of the same name fetches one row at a time. The seven
 * notations are checked against literal expected texts. RgbToHsl is checked against an exact
 * reference for all 16,777,216 RGB values. System colours, those with the top bit set, are checked
 * for how they reach the lookup callback. ColorToString is checked on every named value and on
 * values next to them.
 */
#include "Notation.h"

#include <QString>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Turns a raw 32-bit pattern into a TColor, so rows can spell out values with the top bit set,
// such as 0x8000000F.
constexpr TColor Color(std::uint32_t bits) {
    return static_cast<TColor>(bits);
}

// Comparing as QString makes QCOMPARE print both texts when a check fails.
QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

// What the UI's lookup does for an index that is no system colour, and for
// these tests for every index except clBtnFace's.
constexpr TColor kBtnFaceRgb = 0x00C8D0D4; // red 212, green 208, blue 200
// Index 15 is the only answer that is not black, so any HSL result other than black for a system
// colour shows that the lookup was used.
TColor TestLookup(int index) {
    return index == 15 ? kBtnFaceRgb : 0;
}

// All three components use the 0..240 scale that the expected rows use; hue wraps at 240.
struct Hsl {
    int hue;
    int saturation;
    int lightness;
};

// Truncated quotient of two exact fractions a/2 and b/2: the halves in the
// conversion rules are kept exact by doubling numerator and denominator.
int TruncatedHalves(long twiceNumerator, long twiceDenominator) {
    // Doubling both halves leaves the quotient unchanged: a/2 ÷ b/2 = a/b. Every caller passes
    // non-negative values, so truncation is rounding down here.
    return static_cast<int>(twiceNumerator / twiceDenominator);
}

// The conversion written from the real-number rules with exact halves; the
// library rounds each half down instead, which must agree for 8-bit channels.
Hsl ReferenceHsl(int r, int g, int b) {
    const int max = std::max({r, g, b});
    const int min = std::min({r, g, b});
    Hsl hsl{};
    // Lightness is (max+min)·240/510, rounded half up. For pure red: (255·240 + 255) / 510 =
    // 61455/510 = 120.5, which gives 120.
    hsl.lightness = TruncatedHalves(2L * ((max + min) * 240 + 255), 2L * 510);
    // A grey has no hue or saturation. Returning here keeps saturation at its zero start, sets hue
    // to 160, and avoids dividing by a zero range, or by a zero sum for black.
    if (max == min) {
        hsl.hue = 160;
        return hsl;
    }
    const long sum = max + min;
    const long range = max - min;
    // Light colours divide by 510−sum instead of sum. For C0DCC0 (192,220,192): sum 412 gives
    // lightness 194, and saturation is (2·28·240 + 98) / 196 = 13538/196, which gives 69.
    if (hsl.lightness <= 120)
        hsl.saturation = TruncatedHalves(2 * range * 240 + sum, 2 * sum);
    else
        hsl.saturation = TruncatedHalves(2 * range * 240 + (510 - sum), 2 * (510 - sum));

    // delta is (max−channel)·40/range, rounded half up. Forty units are a sixth of the 240-unit
    // hue circle.
    auto delta = [&](int channel) { return TruncatedHalves(2L * (max - channel) * 40 + range, 2 * range); };
    int hue;
    if (r == max)
        hue = delta(b) - delta(g);
    else if (g == max)
        hue = 80 + delta(r) - delta(b);
    else
        hue = 160 + delta(g) - delta(r);
    // Only the red-maximum branch can go below zero. For 0x008000FF (255,0,128): delta(b)=20 and
    // delta(g)=40, so the raw hue is −20, which becomes 220.
    hsl.hue = hue < 0 ? hue + 240 : hue;
    return hsl;
}

} // namespace

class TestNotation : public QObject {
    Q_OBJECT

private slots:
    void formatsEveryNotation_data();
    void formatsEveryNotation();
    // Has no data slot and walks every 24-bit value in one loop.
    void hslMatchesReferenceForEveryRgbValue();
    void systemColorsResolveThroughLookup_data();
    void systemColorsResolveThroughLookup();
    void namesColors_data();
    void namesColors();
};

void TestNotation::formatsEveryNotation_data() {
    QTest::addColumn<TColor>("color");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decimalRgb");
    QTest::addColumn<QString>("decimalHsl");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cpp");
    QTest::addColumn<QString>("chat");

    // Builds the DecimalRgb and DecimalHsl texts from plain numbers, in the UI's German wording,
    // so each row lists only the numbers.
    auto row = [](const char *tag, std::uint32_t bits, const char *html, const char *hex, int r, int g, int b,
                  int h, int s, int l, const char *name, const char *cpp, const char *chat) {
        QTest::newRow(tag)
            << Color(bits) << QString(html) << QString(hex)
            << QStringLiteral("Rot: %1 / Grün: %2 / Blau: %3").arg(r).arg(g).arg(b)
            << QStringLiteral("Farbe: %1 / Sättigung: %2 / Helligkeit: %3").arg(h).arg(s).arg(l)
            << QString(name) << QString(cpp) << QString(chat);
    };
    row("pure red", 0x000000FF, "#FF0000", "FF0000", 255, 0, 0, 0, 240, 120, "clRed", "0x000000FF",
        "/color FF0000");
    row("mid grey", 0x00808080, "#808080", "808080", 128, 128, 128, 160, 0, 120, "clGray", "0x00808080",
        "/color 808080");
    // The lowest byte is red, so stored 0x563412 reads #123456. Cpp keeps the stored order, and a
    // value with no name becomes $ plus eight hex digits.
    row("blue maximal", 0x00563412, "#123456", "123456", 18, 52, 86, 140, 157, 49, "$00563412", "0x00563412",
        "/color 123456");
    row("negative raw hue", 0x008000FF, "#FF0080", "FF0080", 255, 0, 128, 220, 240, 120, "$008000FF",
        "0x008000FF", "/color FF0080");
    row("light, second saturation rule", 0x00C0DCC0, "#C0DCC0", "C0DCC0", 192, 220, 192, 80, 69, 194,
        "clMoneyGreen", "0x00C0DCC0", "/color C0DCC0");
    row("black", 0x00000000, "#000000", "000000", 0, 0, 0, 160, 0, 0, "clBlack", "0x00000000",
        "/color 000000");
    row("white", 0x00FFFFFF, "#FFFFFF", "FFFFFF", 255, 255, 255, 160, 0, 240, "clWhite", "0x00FFFFFF",
        "/color FFFFFF");
    row("channels below 16", 0x000A0B0C, "#0C0B0A", "0C0B0A", 12, 11, 10, 20, 22, 10, "$000A0B0C",
        "0x000A0B0C", "/color 0C0B0A");
    // Read as white by the channel notations, as unknown system colour 255
    // (black) by the HSL one.
    row("failed reading", 0xFFFFFFFF, "#FFFFFF", "FFFFFF", 255, 255, 255, 160, 0, 0, "$FFFFFFFF",
        "0x00FFFFFF", "/color FFFFFF");
    row("red and green maximal", 0x0000FFFF, "#FFFF00", "FFFF00", 255, 255, 0, 40, 240, 120, "clYellow",
        "0x0000FFFF", "/color FFFF00");
    row("green and blue maximal", 0x00FFFF00, "#00FFFF", "00FFFF", 0, 255, 255, 120, 240, 120, "clAqua",
        "0x00FFFF00", "/color 00FFFF");
    row("red and blue maximal", 0x00FF00FF, "#FF00FF", "FF00FF", 255, 0, 255, 200, 240, 120, "clFuchsia",
        "0x00FF00FF", "/color FF00FF");
    // The channel notations and Cpp drop the top byte, while the name keeps all 32 bits.
    row("top byte set", 0x7F563412, "#123456", "123456", 18, 52, 86, 140, 157, 49, "$7F563412", "0x00563412",
        "/color 123456");
    // The channel notations read the raw low bytes (15,0,0). HSL resolves index 15 through
    // TestLookup to 212/208/200: range 12, sum 412, red maximum. Hue is 40−13=27, saturation
    // 5858/196 gives 29, and lightness is 194.
    row("system colour", 0x8000000F, "#0F0000", "0F0000", 15, 0, 0, 27, 29, 194, "clBtnFace", "0x0000000F",
        "/color 0F0000");
}

void TestNotation::formatsEveryNotation() {
    QFETCH(TColor, color);
    QFETCH(QString, html);
    QFETCH(QString, hex);
    QFETCH(QString, decimalRgb);
    QFETCH(QString, decimalHsl);
    QFETCH(QString, name);
    QFETCH(QString, cpp);
    QFETCH(QString, chat);

    QCOMPARE(Q(ColorToHtml(color)), html);
    QCOMPARE(Q(ColorToHex(color)), hex);
    // Cpp without its first four characters, "0x00", is what ColorToBgrHex must return: six digits
    // in stored byte order.
    QCOMPARE(Q(ColorToBgrHex(color)), cpp.mid(4));
    QCOMPARE(Q(ColorToString(color)), name);

    const struct {
        ColorNotation notation;
        QString memo;
    } expected[] = {
        {ColorNotation::Html, html},
        {ColorNotation::Hex, hex},
        {ColorNotation::DecimalRgb, decimalRgb},
        {ColorNotation::DecimalHsl, decimalHsl},
        {ColorNotation::TColorName, name},
        {ColorNotation::Cpp, cpp},
        {ColorNotation::Chat, chat},
    };
    for (const auto &[notation, memo] : expected) {
        const NotationTexts texts = FormatColor(notation, color, TestLookup);
        QCOMPARE(Q(texts.memo), memo);
        // Every notation's status line is "Farbe: " followed by the memo text.
        QCOMPARE(Q(texts.status), QStringLiteral("Farbe: ") + memo);
    }
}

void TestNotation::hslMatchesReferenceForEveryRgbValue() {
    int lookups = 0;
    // Values with a zero top byte are plain RGB, so the final check requires that RgbToHsl never
    // asked the lookup.
    const SystemColorLookup countingLookup = [&lookups](int) {
        ++lookups;
        return TColor{0};
    };
    long mismatches = 0;
    QString firstMismatch;
    for (std::uint32_t bits = 0; bits < (1u << 24); ++bits) {
        std::uint8_t h = 0, s = 0, l = 0;
        RgbToHsl(Color(bits), countingLookup, h, s, l);
        // Red is the lowest byte of the value, green the next and blue the third.
        const Hsl want = ReferenceHsl(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF);
        if (h != want.hue || s != want.saturation || l != want.lightness) {
            // Every mismatch is counted but only the first is described, which keeps the failure
            // message to one line.
            if (mismatches++ == 0)
                firstMismatch = QStringLiteral("0x%1: got %2/%3/%4, want %5/%6/%7")
                                    .arg(bits, 8, 16, QLatin1Char('0'))
                                    .arg(h)
                                    .arg(s)
                                    .arg(l)
                                    .arg(want.hue)
                                    .arg(want.saturation)
                                    .arg(want.lightness);
        }
    }
    QVERIFY2(mismatches == 0,
             qPrintable(QStringLiteral("%1 mismatches, first %2").arg(mismatches).arg(firstMismatch)));
    QCOMPARE(lookups, 0);
}

void TestNotation::systemColorsResolveThroughLookup_data() {
    QTest::addColumn<TColor>("color");
    QTest::addColumn<TColor>("lookupAnswer");
    // The other columns give the value, the lookup's answer, and the RGB and HSL results expected
    // for it.
    QTest::addColumn<int>("expectedIndex"); // -1: the lookup is not asked
    QTest::addColumn<TColor>("expectedRgb");
    QTest::addColumn<int>("hue");
    QTest::addColumn<int>("saturation");
    QTest::addColumn<int>("lightness");

    QTest::newRow("clBtnFace") << Color(0x8000000F) << kBtnFaceRgb << 15 << kBtnFaceRgb << 27 << 29 << 194;
    // The value's own red byte (0x0D) must not leak into the result.
    QTest::newRow("clHighlight as red")
        << Color(0x8000000D) << Color(0x000000FF) << 13 << Color(0x000000FF) << 0 << 240 << 120;
    // The index comes from the lowest byte only: 0x80000118 asks for 0x18. The answer FFFFE1
    // (255,255,225) has sum 480, which gives lightness 226, saturation 14430/60 → 240 and hue 40.
    QTest::newRow("only the lowest byte is the index")
        << Color(0x80000118) << Color(0x00E1FFFF) << 0x18 << Color(0x00E1FFFF) << 40 << 240 << 226;
    QTest::newRow("unknown index gives black")
        << Color(0xFFFFFFFF) << Color(0) << 255 << Color(0) << 160 << 0 << 0;
    // With the top bit clear the value is not looked up. RgbToHsl reads its low bytes as white,
    // 160/0/240.
    QTest::newRow("largest positive value stays")
        << Color(0x7FFFFFFF) << Color(0) << -1 << Color(0x7FFFFFFF) << 160 << 0 << 240;
}

void TestNotation::systemColorsResolveThroughLookup() {
    QFETCH(TColor, color);
    QFETCH(TColor, lookupAnswer);
    QFETCH(int, expectedIndex);
    QFETCH(TColor, expectedRgb);
    QFETCH(int, hue);
    QFETCH(int, saturation);
    QFETCH(int, lightness);

    std::vector<int> asked;
    const SystemColorLookup lookup = [&](int index) {
        asked.push_back(index);
        return lookupAnswer;
    };
    const std::vector<int> expectedAsked =
        expectedIndex < 0 ? std::vector<int>{} : std::vector<int>{expectedIndex};

    QCOMPARE(ColorToRGB(color, lookup), expectedRgb);
    QCOMPARE(asked, expectedAsked);

    // Clearing between the two calls checks each function's requests on their own: one request for
    // a system colour, none otherwise.
    asked.clear();
    std::uint8_t h = 0, s = 0, l = 0;
    RgbToHsl(color, lookup, h, s, l);
    QCOMPARE(asked, expectedAsked);
    QCOMPARE(int(h), hue);
    QCOMPARE(int(s), saturation);
    QCOMPARE(int(l), lightness);
}

void TestNotation::namesColors_data() {
    QTest::addColumn<TColor>("color");
    QTest::addColumn<QString>("text");

    const struct {
        std::uint32_t bits;
        const char *text;
    } rows[] = {
        // Every name there is.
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
        {0x80000000, "clScrollBar"},
        {0x80000001, "clBackground"},
        {0x80000002, "clActiveCaption"},
        {0x80000003, "clInactiveCaption"},
        {0x80000004, "clMenu"},
        {0x80000005, "clWindow"},
        {0x80000006, "clWindowFrame"},
        {0x80000007, "clMenuText"},
        {0x80000008, "clWindowText"},
        {0x80000009, "clCaptionText"},
        {0x8000000A, "clActiveBorder"},
        {0x8000000B, "clInactiveBorder"},
        {0x8000000C, "clAppWorkSpace"},
        {0x8000000D, "clHighlight"},
        {0x8000000E, "clHighlightText"},
        {0x8000000F, "clBtnFace"},
        {0x80000010, "clBtnShadow"},
        {0x80000011, "clGrayText"},
        {0x80000012, "clBtnText"},
        {0x80000013, "clInactiveCaptionText"},
        {0x80000014, "clBtnHighlight"},
        {0x80000015, "cl3DDkShadow"},
        {0x80000016, "cl3DLight"},
        {0x80000017, "clInfoText"},
        {0x80000018, "clInfoBk"},
        {0x8000001B, "clGradientActiveCaption"},
        {0x8000001C, "clGradientInactiveCaption"},
        // Values next to names, and values that share a name's low bytes.
        {0x00000001, "$00000001"},
        {0x00F0CAA7, "$00F0CAA7"},
        {0x00563412, "$00563412"},
        {0x01000000, "$01000000"},
        {0x010000FF, "$010000FF"},
        {0x1FFFFFFE, "$1FFFFFFE"},
        {0x20000001, "$20000001"},
        {0x7FFFFFFF, "$7FFFFFFF"},
        {0x80000019, "$80000019"},
        {0x8000001A, "$8000001A"},
        {0x8000001D, "$8000001D"},
        {0x8000010F, "$8000010F"},
        {0xFFFFFF0F, "$FFFFFF0F"},
        {0xFFFFFFFF, "$FFFFFFFF"},
    };
    // Tags each row with the value as eight hex digits, so a failure names the colour.
    for (const auto &row : rows)
        QTest::addRow("0x%08X", row.bits) << Color(row.bits) << QString(row.text);
}

void TestNotation::namesColors() {
    QFETCH(TColor, color);
    QFETCH(QString, text);
    QCOMPARE(Q(ColorToString(color)), text);
}

// Builds main() without creating an application object.
QTEST_APPLESS_MAIN(TestNotation)
#include "tst_notation.moc"
