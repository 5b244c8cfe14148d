// The picker window under the offscreen platform, driven by the fake backend.

#include "ColorPanel.h"
#include "ColorPickerTimer.h"
#include "MouseMoveRouter.h"
#include "RectangleShape.h"
#include "SkinControls.h"
#include "SkinMemo.h"
#include "SkinTrackBar.h"
#include "TForm1.h"
#include "TForm3.h"
#include "fake/FakePlatform.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <functional>
#include <map>

using platform::ColorRef;
using platform::FakePlatform;
using platform::ScreenPoint;
using platform::ScreenRect;

namespace {

// The minimal platform (the display-less one of Qt for MinGW) has no cursor.
bool platformMovesTheCursor() {
    // The hint tests move the pointer through QTest, which needs a platform with a cursor.
    return QGuiApplication::platformName() != QLatin1String("minimal");
}

// A screen whose every pixel differs from its neighbours.
ColorRef Pattern(ScreenPoint p) {
    // Packs red, green and blue into the low, middle and high bytes, the layout ToRgb unpacks. At
    // (10, 5) that is red 70, green 65, blue 15. Neighbouring pixels always differ, so a magnifier
    // picture shifted by one pixel fails the comparison.
    return ColorRef((p.x * 7) & 0xFF) | ColorRef((p.y * 13) & 0xFF) << 8 | ColorRef((p.x + p.y) & 0xFF) << 16;
}

QRgb ToRgb(ColorRef c) {
    // Reads red from the low byte, green from the next and blue from the third, the reverse of
    // QRgb's order.
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Twenty rows of twelve cells. ExpectedMagnifier draws 'K' black and 'Y' yellow over the magnified
// picture, and '.' lets the screen show through.
const char *const kArrow[20] = {
    "KK..........", "KYK.........", "KYYK........", "KYYYK.......", "KYYYYK......",
    "KYYYYYK.....", "KYYYYYYK....", "KYYYYYYYK...", "KYYYYYYYYK..", "KYYYYYYYYYK.",
    "KYYYYYYKKKKK", "KYYYKYYK....", "KYYKKYYK....", "KYK..KYYK...", "KK...KYYK...",
    "K.....KYYK..", "......KYYK..", ".......KYYK.", ".......KYYK.", "........KK..",
};

// What the magnifier must show: `screen` gives the pixel at a point, or
// nothing where there is no screen (the white fill stays). The picture is
// the paint box's 173 x 109 in the window's own pixels.
QImage ExpectedMagnifier(ScreenPoint cursor, int zoom,
                         const std::function<std::optional<QRgb>(ScreenPoint)> &screen, qreal ratio = 1) {
    // The picture's size in device pixels, rounded up. At ratio 1 it is 173 x 109; at ratio 2 it
    // is 346 x 218.
    const int w = qCeil(173 * ratio), h = qCeil(109 * ratio);
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The overlay's top-left cell sits at the picture's centre, (86, 54) at ratio 1.
            const int gx = x - w / 2, gy = y - h / 2;
            const char cell = (gx >= 0 && gx < 12 && gy >= 0 && gy < 20) ? kArrow[gy][gx] : '.';
            if (cell == 'K' || cell == 'Y') {
                picture.setPixel(x, y, cell == 'K' ? qRgb(0, 0, 0) : qRgb(255, 255, 0));
                continue;
            }
            // Maps a picture pixel back to a screen offset. At zoom 2, w = 173: x = 0 gives
            // floor((0 - (86 - 173)) / 2) = 43, screen x cursor.x - 43; x = 86 gives 86, exactly
            // cursor.x. Each screen pixel fills zoom x zoom picture pixels.
            const double sx = std::floor(double(x - (w / 2 - w * zoom / 2)) / zoom);
            const double sy = std::floor(double(y - (h / 2 - h * zoom / 2)) / zoom);
            QRgb colour = qRgb(255, 255, 255);
            // Offsets at or past twice the half-size keep the white fill. At zoom 1, column 172
            // gives sx = 172, which is not below 172, so that column stays white.
            if (sx < 2 * (w / 2) && sy < 2 * (h / 2))
                colour = screen({cursor.x - w / 2 + int(sx), cursor.y - h / 2 + int(sy)}).value_or(colour);
            picture.setPixel(x, y, colour);
        }
    return picture;
}

// Returns the first pixel, in row order, whose RGB differs, with both colours as six hex digits,
// or an empty string when all match. Alpha is masked off on both sides.
QString FirstDifference(const QImage &got, const QImage &want) {
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if ((got.pixel(x, y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF))
                return QStringLiteral("(%1, %2): got %3, want %4")
                    .arg(x)
                    .arg(y)
                    .arg(got.pixel(x, y) & 0xFFFFFF, 6, 16)
                    .arg(want.pixel(x, y) & 0xFFFFFF, 6, 16);
    return {};
}

} // namespace

class PickerTest : public QObject {
    Q_OBJECT

    FakePlatform *fake = nullptr;
    TForm1 *form = nullptr;

    // Maps the names used in the data rows to the form's widgets. "Form1" is the client area, not
    // the framed window.
    std::map<QString, QWidget *> Controls() const {
        return {
            {"bsSkinGroupBox1", form->bsSkinGroupBox1},
            {"Label1", form->Label1},
            {"pnColor", form->pnColor},
            {"Memo1", form->Memo1},
            {"Label4", form->Label4},
            {"Panel1", form->Panel1},
            {"PaintBox1", form->PaintBox1},
            {"bsSkinGroupBox2", form->bsSkinGroupBox2},
            {"bsSkinCheckRadioBox9", form->bsSkinCheckRadioBox9},
            {"bsSkinCheckRadioBox10", form->bsSkinCheckRadioBox10},
            {"bsSkinCheckRadioBox5", form->bsSkinCheckRadioBox5},
            {"bsSkinCheckRadioBox4", form->bsSkinCheckRadioBox4},
            {"bsSkinCheckRadioBox3", form->bsSkinCheckRadioBox3},
            {"bsSkinCheckRadioBox2", form->bsSkinCheckRadioBox2},
            {"bsSkinCheckRadioBox1", form->bsSkinCheckRadioBox1},
            {"bsSkinGroupBox4", form->bsSkinGroupBox4},
            {"Label6", form->Label6},
            {"bsSkinButton1", form->bsSkinButton1},
            {"bsSkinButton2", form->bsSkinButton2},
            {"bsSkinButton3", form->bsSkinButton3},
            {"Status", form->Status},
            {"Status2", form->Status2},
            {"Form1", form->client()},
        };
    }
    // Throws std::out_of_range for a name missing from the map.
    QWidget *Control(const QString &name) const { return Controls().at(name); }

    // Labels and buttons report their text, skin group boxes their caption, and anything else an
    // empty string.
    QString Caption(QWidget *w) const {
        if (auto *label = qobject_cast<QLabel *>(w))
            return label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            return button->text();
        if (auto *group = qobject_cast<SkinGroupBox *>(w))
            return group->caption();
        return {};
    }

    // Runs one pass of the readout by hand, since init blocks the picker's own signal.
    void Tick() { form->abfColorPickerTimer(); }
    // A clipboard holding nothing reads as an empty string.
    QString Clipboard() const { return QString::fromStdString(fake->clipboardText().value_or("")); }

private slots:
    // Each test gets a fresh fake platform whose 1024 x 768 screen shows Pattern, and a fresh
    // picker built on it.
    void init() {
        fake = new FakePlatform;
        fake->setScreen({0, 0, 1024, 768}, Pattern);
        form = new TForm1(*fake);
        form->Timer1->stop();                     // tests run the loop's passes themselves
        form->abfColorPicker->blockSignals(true); // and the readout's ticks
        // Ending the application would end every later test's nested loops at once.
        form->setTerminatesApplication(false);
        // At (0, 0) the window's global coordinates match the fake screen's, which the magnifier
        // tests rely on.
        form->move(0, 0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    // The form is deleted first because it was built on the fake platform.
    void cleanup() {
        delete form;
        delete fake;
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry"); // an empty size: sized to its text
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("visible");
        QTest::newRow("bsSkinGroupBox1") << "bsSkinGroupBox1"
                                         << "Form1" << QRect(8, 16, 209, 281) << "Farbe:" << true;
        QTest::newRow("Label1") << "Label1"
                                << "bsSkinGroupBox1" << QRect(16, 32, 0, 0) << "Farbe unter Cursor:" << true;
        QTest::newRow("pnColor") << "pnColor"
                                 << "bsSkinGroupBox1" << QRect(16, 48, 177, 81) << "" << true;
        QTest::newRow("Memo1") << "Memo1"
                               << "bsSkinGroupBox1" << QRect(72, 0, 145, 25) << "" << false;
        QTest::newRow("Label4") << "Label4"
                                << "bsSkinGroupBox1" << QRect(16, 144, 0, 0) << "Lupe:" << true;
        QTest::newRow("Panel1") << "Panel1"
                                << "bsSkinGroupBox1" << QRect(16, 160, 177, 113) << "" << true;
        QTest::newRow("PaintBox1") << "PaintBox1"
                                   << "Panel1" << QRect(2, 2, 173, 109) << "" << true;
        QTest::newRow("bsSkinGroupBox2") << "bsSkinGroupBox2"
                                         << "Form1" << QRect(232, 16, 153, 201) << "Farbformat:" << true;
        const std::pair<const char *, const char *> radios[] = {{"bsSkinCheckRadioBox9", "C++"},
                                                                {"bsSkinCheckRadioBox10", "Chat"},
                                                                {"bsSkinCheckRadioBox5", "Delphi (TColor)"},
                                                                {"bsSkinCheckRadioBox4", "Dezimal HSL"},
                                                                {"bsSkinCheckRadioBox3", "Dezimal RGB"},
                                                                {"bsSkinCheckRadioBox2", "Hex"},
                                                                {"bsSkinCheckRadioBox1", "HTML"}};
        // The seven radio boxes lie 24 pixels apart, at tops 24, 48 and so on to 168.
        int top = 24;
        for (const auto &[name, caption] : radios) {
            QTest::newRow(name) << name << "bsSkinGroupBox2" << QRect(8, top, 121, 25) << caption << true;
            top += 24;
        }
        QTest::newRow("bsSkinGroupBox4")
            << "bsSkinGroupBox4"
            << "Form1" << QRect(232, 240, 153, 57) << "Hotkey für Clipboard:" << true;
        QTest::newRow("Label6") << "Label6"
                                << "bsSkinGroupBox4" << QRect(8, 32, 0, 0) << "Hotkey: Strg + A" << true;
        QTest::newRow("bsSkinButton1") << "bsSkinButton1"
                                       << "Form1" << QRect(8, 312, 209, 25) << "HTML Farbgenerator" << true;
        QTest::newRow("bsSkinButton2") << "bsSkinButton2"
                                       << "Form1" << QRect(232, 312, 73, 25) << "Über..." << true;
        QTest::newRow("bsSkinButton3") << "bsSkinButton3"
                                       << "Form1" << QRect(312, 312, 73, 25) << "Beenden" << true;
        QTest::newRow("Status") << "Status"
                                << "Form1" << QRect(8, 348, 377, 21) << "" << true;
        QTest::newRow("Status2") << "Status2"
                                 << "Form1" << QRect(8, 376, 377, 21) << "" << true;
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(bool, visible);
        QWidget *control = Control(name);
        QCOMPARE(control->parentWidget(), Control(parent));
        // A row with an empty rectangle checks only the position, plus that the label is wide
        // enough for its text.
        if (geometry.isEmpty()) {
            QCOMPARE(control->pos(), geometry.topLeft());
            QVERIFY2(control->width() >= control->sizeHint().width(), "label text clipped");
        } else {
            QCOMPARE(control->geometry(), geometry);
        }
        QCOMPARE(Caption(control), caption);
        QCOMPARE(control->isVisible(), visible);
    }

    void startState() {
        // The client keeps the fixed size SkinForm is given, 395 x 407.
        QCOMPARE(form->client()->size(), QSize(395, 407));
        QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(form->bsSkinCheckRadioBox1->isChecked());
        QVERIFY(form->Status->caption().isEmpty());
        QVERIFY(form->Status2->caption().isEmpty());
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        QCOMPARE(form->pnColor->Color(), TColor(0x80000001u));
        // The zoom menu holds its four items in this order, and only 200 % starts checked,
        // matching ZoomFactor 2.
        const QList<QAction *> zoom{form->N1001, form->N2001, form->N3001, form->N4001};
        QCOMPARE(form->bsSkinPopupMenu2->actions(), zoom);
        for (QAction *item : zoom)
            QCOMPARE(item->isChecked(), item == form->N2001);
        QCOMPARE(form->ZoomFactor, 2);
        QCOMPARE(form->bsSkinPopupMenu1->actions().size(), 1);
        QCOMPARE(form->Schliessen1->text(), QStringLiteral("Schliessen"));
        QCOMPARE(form->Label6->text(), QStringLiteral("Hotkey: Strg + A"));
        // The hot key is registered at start: virtual key 65 with Control, as Label6 shows.
        QVERIFY(fake->registeredHotkey(form->HotkeyId).has_value());
        QCOMPARE(fake->registeredHotkey(form->HotkeyId)->virtualKey, 65u);
        QCOMPARE(fake->registeredHotkey(form->HotkeyId)->modifiers, unsigned(platform::ModControl));
    }

    void systemColoursAreTheSystemsOwnWhereItKeepsThem_data() {
        QTest::addColumn<bool>("systemKeepsOne");
        QTest::newRow("system's own (Windows)") << true;
        QTest::newRow("none kept: from the palette (X11)") << false;
    }
    void systemColoursAreTheSystemsOwnWhereItKeepsThem() {
        QFETCH(bool, systemKeepsOne);
        // A platform of its own, so the system colour is set before the picker is built and reads
        // it.
        FakePlatform system;
        if (systemKeepsOne)
            system.setSystemColor(1, 0x00563412); // the desktop's colour, BGR
        // The system colour is stored BGR, so 0x00563412 becomes red 0x12, green 0x34, blue 0x56.
        // Without one, the palette's active Dark colour is expected.
        const QRgb want = systemKeepsOne
                              ? qRgb(0x12, 0x34, 0x56)
                              : QApplication::palette().color(QPalette::Active, QPalette::Dark).rgb();
        // Timer1 is stopped and application termination is turned off, as in init.
        TForm1 picker(system);
        picker.Timer1->stop();
        picker.setTerminatesApplication(false);
        // Before the first reading the swatch and the magnifier's frame show the desktop's colour.
        const QImage swatch = picker.pnColor->grab().toImage();
        QCOMPARE(swatch.pixel(swatch.width() / 2, swatch.height() / 2), want);
        QCOMPARE(picker.Panel1->palette().color(QPalette::Window).rgb(), want);
    }

    void radioBoxesAreExclusiveAndOnlyButtonsTakeFocus() {
        const QList<SkinRadioBox *> radios{form->bsSkinCheckRadioBox9, form->bsSkinCheckRadioBox10,
                                           form->bsSkinCheckRadioBox5, form->bsSkinCheckRadioBox4,
                                           form->bsSkinCheckRadioBox3, form->bsSkinCheckRadioBox2,
                                           form->bsSkinCheckRadioBox1};
        // The list is walked twice, so every radio box is clicked both from the start state and
        // after each other box was checked, and only the last clicked is checked each time.
        for (SkinRadioBox *clicked : radios + radios) {
            QTest::mouseClick(clicked, Qt::LeftButton);
            for (SkinRadioBox *radio : radios)
                QCOMPARE(radio->isChecked(), radio == clicked);
        }
        // Counts visible widgets that take Tab focus; only the three push buttons may, in the
        // order 1, 2, 3.
        QList<QWidget *> focusable;
        for (QWidget *w : form->findChildren<QWidget *>())
            if (w->isVisibleTo(form) && (w->focusPolicy() & Qt::TabFocus))
                focusable.append(w);
        QCOMPARE(focusable.size(), 3);
        form->activateWindow();
        form->bsSkinButton1->setFocus();
        QCOMPARE(QApplication::focusWidget(), form->bsSkinButton1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->bsSkinButton2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->bsSkinButton3);
    }

    void readout_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<uint>("pixel");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("memo");
        // The pixel is a ColorRef with red in the low byte, so 0x0000FF is pure red and shows as
        // #FF0000.
        QTest::newRow("HTML red") << "bsSkinCheckRadioBox1" << 0x0000FFu << "Farbe: #FF0000"
                                  << "#FF0000";
        QTest::newRow("Hex") << "bsSkinCheckRadioBox2" << 0x563412u << "Farbe: 123456"
                             << "123456";
        // 0x563412 splits into red 0x12 = 18, green 0x34 = 52 and blue 0x56 = 86.
        QTest::newRow("Dezimal RGB") << "bsSkinCheckRadioBox3" << 0x563412u
                                     << "Farbe: Rot: 18 / Grün: 52 / Blau: 86"
                                     << "Rot: 18 / Grün: 52 / Blau: 86";
        // The status line puts "Farbe: " before the memo text, which for HSL itself begins with
        // "Farbe:". Grey 0x80 gives lightness 128 of 255, shown as 120, the 0-240 scale these rows
        // bear out.
        QTest::newRow("Dezimal HSL grey")
            << "bsSkinCheckRadioBox4" << 0x808080u << "Farbe: Farbe: 160 / Sättigung: 0 / Helligkeit: 120"
            << "Farbe: 160 / Sättigung: 0 / Helligkeit: 120";
        QTest::newRow("Delphi sky blue") << "bsSkinCheckRadioBox5" << 0xF0CAA6u << "Farbe: clSkyBlue"
                                         << "clSkyBlue";
        // Delphi shows a name where the value has one and otherwise the raw value after $,
        // zero-padded to eight digits.
        QTest::newRow("Delphi no name") << "bsSkinCheckRadioBox5" << 0x563412u << "Farbe: $00563412"
                                        << "$00563412";
        QTest::newRow("C++") << "bsSkinCheckRadioBox9" << 0x0A0B0Cu << "Farbe: 0x000A0B0C"
                             << "0x000A0B0C";
        // The C++ row shows the raw ColorRef, while the chat form reverses it to red, green, blue:
        // 0x0A0B0C becomes 0C0B0A.
        QTest::newRow("Chat") << "bsSkinCheckRadioBox10" << 0x0A0B0Cu << "Farbe: /color 0C0B0A"
                              << "/color 0C0B0A";
    }
    void readout() {
        QFETCH(QString, radio);
        QFETCH(uint, pixel);
        QFETCH(QString, status);
        QFETCH(QString, memo);
        fake->setScreen({0, 0, 1024, 768}, [pixel](ScreenPoint) { return ColorRef(pixel); });
        // Clicking the radio box first means the tick reads in the new notation.
        static_cast<QAbstractButton *>(Control(radio))->click();
        Tick();
        QCOMPARE(form->Status->caption(), status);
        QCOMPARE(form->Memo1->toPlainText(), memo);
        QCOMPARE(form->pnColor->Color(), TColor(pixel));
        // Exactly one screen read per tick.
        QCOMPARE(fake->pixelReads(), 1);
    }

    void notationChangeShowsAtTheNextTick() {
        fake->setScreen({0, 0, 1024, 768}, [](ScreenPoint) { return ColorRef(0x563412); });
        Tick();
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("#123456"));
        // A notation change rewrites neither the memo nor the status line until the next tick.
        form->bsSkinCheckRadioBox9->click();
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("#123456"));
        QCOMPARE(form->Status->caption(), QStringLiteral("Farbe: #123456"));
        Tick();
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("0x00563412"));
    }

    void unreadablePixelIsNotPassedOffAsWhite_data() {
        QTest::addColumn<bool>("pointerKnown");
        QTest::newRow("pixel read fails") << true;
        QTest::newRow("pointer position unknown") << false;
    }
    void unreadablePixelIsNotPassedOffAsWhite() {
        QFETCH(bool, pointerKnown);
        fake->setScreen({0, 0, 1024, 768}, [](ScreenPoint) { return ColorRef(0x563412); });
        Tick();
        // The count after the first good read, so the second tick's reads can be counted alone.
        const int reads = fake->pixelReads();
        if (pointerKnown)
            fake->setPixelReadsFail(true);
        else
            fake->setCursorUnknown();
        Tick();
        // No pixel stands in for the one under an unknown pointer, not even (0, 0)'s.
        QCOMPARE(fake->pixelReads(), reads + (pointerKnown ? 1 : 0));
        QCOMPARE(form->Status->caption(), QStringLiteral("Farbe: nicht lesbar"));
        // The swatch drops to 0 and the memo empties, so the hot key has nothing to copy.
        QCOMPARE(form->pnColor->Color(), TColor(0));
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        // The hot key pressed with an empty memo must leave the clipboard text as the test set it.
        fake->setClipboardText("kept");
        fake->pressHotkey(form->HotkeyId);
        QCOMPARE(Clipboard(), QStringLiteral("kept"));
        QCOMPARE(fake->clipboardWrites(), 1);
    }

    void hotkeyCopiesTheMemoOnlyForItsOwnId() {
        fake->setScreen({0, 0, 1024, 768}, [](ScreenPoint) { return ColorRef(0x563412); });
        // Uses the HSL notation, whose text 0x563412 turns into 140 / 157 / 49.
        form->bsSkinCheckRadioBox4->click();
        fake->setClipboardText("before");
        fake->pressHotkey(form->HotkeyId); // memo still empty before the first tick
        QCOMPARE(Clipboard(), QStringLiteral("before"));
        Tick();
        // A hot-key message with any other id is ignored.
        form->WMHotKey(form->HotkeyId + 1);
        QCOMPARE(Clipboard(), QStringLiteral("before"));
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Farbe: 140 / Sättigung: 157 / Helligkeit: 49"));
        fake->pressHotkey(form->HotkeyId);
        QCOMPARE(Clipboard(), QStringLiteral("Farbe: 140 / Sättigung: 157 / Helligkeit: 49"));
    }

    // Popup menus and keyboard grabs take the keyboard; Ctrl+A must still copy, and only Ctrl+A.
    void hotkeyCopiesWhileAPopupMenuIsOpen_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("copies");
        // Modifier sets travel as int so QTest data can hold them.
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("zoom menu, Ctrl+A") << "zoom" << ctrl << true;
        QTest::newRow("system menu, Ctrl+A") << "system" << ctrl << true;
        QTest::newRow("zoom menu, Ctrl+A on the keypad") << "zoom" << int(ctrl | Qt::KeypadModifier) << true;
        QTest::newRow("zoom menu, Ctrl+Shift+A") << "zoom" << int(ctrl | Qt::ShiftModifier) << false;
        QTest::newRow("zoom menu, Ctrl+Alt+A") << "zoom" << int(ctrl | Qt::AltModifier) << false;
        QTest::newRow("zoom menu, A") << "zoom" << int(Qt::NoModifier) << false;
        // As the colour dialog does while it picks a colour from the screen.
        QTest::newRow("keyboard grabbed, Ctrl+A") << "grab" << ctrl << true;
        // Without either the system's hot key does the copy; the window must not copy twice.
        QTest::newRow("no menu, Ctrl+A") << "" << ctrl << false;
    }
    void hotkeyCopiesWhileAPopupMenuIsOpen() {
        QFETCH(QString, menu);
        QFETCH(int, modifiers);
        QFETCH(bool, copies);
        fake->setScreen({0, 0, 1024, 768}, [](ScreenPoint) { return ColorRef(0x563412); });
        Tick();
        // Selects the zoom menu, the system menu, or none for the "grab" and "" rows.
        QMenu *popup = menu == "zoom"     ? static_cast<QMenu *>(form->bsSkinPopupMenu2)
                       : menu == "system" ? static_cast<QMenu *>(form->bsSkinPopupMenu1)
                                          : nullptr;
        if (popup) {
            popup->popup(form->mapToGlobal(QPoint(40, 40)));
            // Waits until Qt treats the menu as the active popup, which is when it takes the
            // keyboard.
            QTRY_COMPARE(QApplication::activePopupWidget(), popup);
        }
        // A keyboard grab takes the keys away from the window just as an open popup does.
        if (menu == "grab")
            form->bsSkinButton1->grabKeyboard();
        QWidget *target = popup ? static_cast<QWidget *>(popup) : form->bsSkinButton1;
        QTest::keyClick(target, Qt::Key_A, Qt::KeyboardModifiers(modifiers));
        // Released in every row; releasing without a grab is harmless.
        form->bsSkinButton1->releaseKeyboard();
        // Copies put the current memo, #123456, on the clipboard; otherwise it stays empty.
        QCOMPARE(Clipboard(), copies ? QStringLiteral("#123456") : QString());
        if (popup) {
            if (copies)
                QVERIFY(popup->isVisible()); // the copy leaves the menu open
            popup->close();
        }
    }

    void takenHotkeyIsShownAndNothingElseChanges() {
        FakePlatform taken;
        taken.setHotkeyTaken(true);
        // Stands apart from the fixture's picker so the taken hot key is in place before
        // construction.
        TForm1 second(taken);
        second.Timer1->stop();
        QCOMPARE(second.Label6->text(), QStringLiteral("Hotkey: belegt"));
        QVERIFY(second.Label6->width() >= second.Label6->sizeHint().width());
        // Nothing is registered for the picker's id when the system refuses the key.
        QVERIFY(!taken.registeredHotkey(second.HotkeyId).has_value());
    }

    void magnifier_data() {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<bool>("overPanel");
        // Sixteen rows: four zooms at four positions each, written "100 %" to "400 %".
        for (int zoom = 1; zoom <= 4; ++zoom) {
            QTest::addRow("%d00 %% in the open", zoom) << zoom << QPoint(600, 500) << false;
            QTest::addRow("%d00 %% at the top-left edge", zoom) << zoom << QPoint(10, 5) << false;
            QTest::addRow("%d00 %% at the bottom-right edge", zoom) << zoom << QPoint(1020, 767) << false;
            QTest::addRow("%d00 %% over the magnifier", zoom) << zoom << QPoint() << true;
        }
    }
    void magnifier() {
        QFETCH(int, zoom);
        QFETCH(QPoint, cursor);
        QFETCH(bool, overPanel);
        QAction *items[] = {form->N1001, form->N2001, form->N3001, form->N4001};
        // Picks the zoom through its menu action, items[0] being 100 %.
        items[zoom - 1]->trigger();
        QCOMPARE(form->ZoomFactor, zoom);
        // The screen's pixels are the window's own pixels (QT_SCALE_FACTOR
        // stands in for the display's scale): each becomes zoom x zoom of them.
        const qreal ratio = form->devicePixelRatioF();
        if (overPanel) // the frame's border counts as the magnifier too
            cursor = form->Panel1->mapToGlobal(QPoint(form->Panel1->width() - 1, 0)) * ratio;
        const ScreenPoint at{cursor.x(), cursor.y()};
        fake->setCursorPos(at);
        // A pass that draws returns true.
        QVERIFY(form->MagnifierPass());
        const QImage want = ExpectedMagnifier(
            at, zoom,
            [&](ScreenPoint p) -> std::optional<QRgb> {
                // Over the magnifier, or off the 1024 x 768 screen, no pixel is expected, so the
                // white fill shows.
                if (overPanel || p.x < 0 || p.y < 0 || p.x >= 1024 || p.y >= 768)
                    return std::nullopt;
                return ToRgb(Pattern(p));
            },
            ratio);
        // A reference to the paint box's own buffer, not a copy.
        const QImage &got = form->PaintBox1->image();
        QCOMPARE(got.size(), want.size());
        // The buffer carries the window's ratio, so it covers the box's 173 x 109 logical pixels.
        QCOMPARE(got.devicePixelRatio(), ratio);
        const QString difference = FirstDifference(got, want);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void stillCursorDrawsNothingAndZoomWaitsForMotion() {
        fake->setCursorPos({600, 500});
        QVERIFY(form->MagnifierPass());
        const QImage first = form->PaintBox1->image().copy();
        // Copies counted before the still pass, so any screen copy during it would show.
        const int copies = fake->copies();
        fake->setScreen({0, 0, 1024, 768}, [](ScreenPoint) { return ColorRef(0xFFFFFF); });
        // Changing the zoom alone, with the pointer still, must not draw: no copy is taken and the
        // picture stays as it was.
        form->N4001->trigger();
        QVERIFY(!form->MagnifierPass());
        QCOMPARE(fake->copies(), copies);
        QCOMPARE(form->PaintBox1->image(), first);
        fake->setScreen({0, 0, 1024, 768}, Pattern);
        // One pixel of motion is enough to draw, now at zoom 4 and from the restored pattern.
        fake->setCursorPos({601, 500});
        QVERIFY(form->MagnifierPass());
        const QImage want =
            ExpectedMagnifier({601, 500}, 4, [](ScreenPoint p) { return std::optional(ToRgb(Pattern(p))); });
        QVERIFY2(FirstDifference(form->PaintBox1->image(), want).isEmpty(), "zoom 4 after the move");
    }

    void unknownPointerKeepsTheLastPicture() {
        fake->setCursorPos({600, 500});
        QVERIFY(form->MagnifierPass());
        const QImage first = form->PaintBox1->image().copy();
        // An unknown pointer must neither copy the screen nor clear the picture.
        const int copies = fake->copies();
        fake->setCursorUnknown();
        QVERIFY(!form->MagnifierPass());
        QCOMPARE(fake->copies(), copies);
        QCOMPARE(form->PaintBox1->image(), first);
        // Known again where it was: nothing has moved, nothing is drawn.
        fake->setCursorPos({600, 500});
        // The position equals the last drawn one, so this pass draws nothing; two pixels further
        // it does.
        QVERIFY(!form->MagnifierPass());
        fake->setCursorPos({602, 500});
        QVERIFY(form->MagnifierPass());
    }

    void beendenBeforeTheLoopStillEndsIt() {
        form->bsSkinButton3->click();
        // The click set StopRequested before the loop ran.
        form->Timer1Timer(); // returns at once: the early request is kept
        QVERIFY(form->StopRequested);
        // No copy at all means the loop made no pass.
        QCOMPARE(fake->copies(), 0);
    }

    void endRequestedFromOutsideEndsTheLoopLikeClosing() {
        // The fake watches the picker's native window for an outside request to end.
        QCOMPARE(fake->endWatchWindow(), std::uintptr_t(form->winId()));
        bool fellBack = false;
        // The outside request comes 50 ms into the loop.
        QTimer::singleShot(50, form, [this] { fake->requestEnd(); });
        // If the request is ignored, this fallback ends the loop anyway; fellBack then shows the
        // failure instead of a hang.
        QTimer::singleShot(5000, form, [&] {
            fellBack = true;
            form->StopRequested = true;
        });
        // Returns only once StopRequested is set.
        form->Timer1Timer(); // the magnifier loop, until it ends
        QVERIFY(!fellBack);
        QVERIFY(form->StopRequested);
        QVERIFY(!form->isVisible());

        delete form;
        // Set to null so cleanup deletes nothing twice.
        form = nullptr;
        // The window gone, a late request finds nothing to call.
        QCOMPARE(fake->endWatchWindow(), std::uintptr_t(0));
        fake->requestEnd();
    }

    void modalWindowFreezesTheMagnifierButNotTheReadout() {
        // The readout's own timer runs here, so pixel reads grow by themselves.
        form->abfColorPicker->blockSignals(false); // the readout ticks by itself here
        SkinForm modal(form->skinData(), QSize(100, 60), SkinForm::SystemMenu);
        form->setGeneratorWindow(&modal);
        int copiesWhileModal = -1, readsWhileModal = -1;
        // At 50 ms the generator button opens the modal window inside the running loop.
        QTimer::singleShot(50, form->bsSkinButton1, &QAbstractButton::click);
        // At 150 ms, with the modal window up, the counts are recorded and the pointer moved.
        QTimer::singleShot(150, &modal, [&] {
            QVERIFY(modal.isShowingModal());
            copiesWhileModal = fake->copies();
            readsWhileModal = fake->pixelReads();
            fake->setCursorPos({700, 600});
            fake->simulateMotion();
        });
        // At 400 ms the magnifier must have drawn nothing more while the readout kept reading.
        QTimer::singleShot(400, &modal, [&] {
            QCOMPARE(fake->copies(), copiesWhileModal);
            QVERIFY(fake->pixelReads() > readsWhileModal);
            modal.Close();
        });
        // At 600 ms, after the modal window closed, Beenden ends the loop.
        QTimer::singleShot(600, form->bsSkinButton3, &QAbstractButton::click);
        // Runs the magnifier loop until Beenden stops it.
        form->Timer1Timer();
        QVERIFY(copiesWhileModal >= 1);
        // The pointer moved while the window was modal, so the first pass after it draws.
        QVERIFY2(fake->copies() > copiesWhileModal, "the loop draws the moved cursor after the modal window");
    }

    void loopStartWaitsForAModalWindowToClose() {
        SkinForm modal(form->skinData(), QSize(100, 60), SkinForm::SystemMenu);
        form->setAboutWindow(&modal);
        form->Timer1->start();
        // Starts true, so a skipped check cannot pass.
        bool loopRanInsideModal = true;
        QTimer::singleShot(0, &modal, [&] {
            // If this tick started the loop, Timer1 would no longer be active.
            form->Timer1Timer(); // a tick while the window is open: no loop yet
            loopRanInsideModal = !form->Timer1->isActive();
            modal.Close();
        });
        // Opens the About window as a modal window; it returns after the Close queued above.
        form->bsSkinButton2Click();
        QVERIFY(!modal.isShowingModal());
        QVERIFY(!loopRanInsideModal);
        // The timer is still running after the modal window closes, ready to start the loop on a
        // later tick.
        QVERIFY(form->Timer1->isActive());
    }

    void generatorHintsGoToThePickersLine() {
        TForm3 generator(form->skinData(), *fake);
        // The generator's hints go to the picker's second status line.
        generator.setHintLine([this](const QString &hint) { form->Status2->setCaption(hint); });
        form->setGeneratorWindow(&generator);
        struct Case {
            QWidget *control;
            QPoint at;
            QString hint; // "=": unchanged
        };
        const Case cases[] = {
            {generator.bsSkinButton1, {60, 12}, "Eine Zufallsfarbe generieren..."},
            {generator.bsSkinPanel1, {370, 150}, ""},
            {generator.Shape1, {40, 40}, "Aktuelle Farbe..."},
            {generator.bsSkinButton2, {60, 12}, "Farbe aus Farbpalette wählen..."},
            {generator.client(), {400, 180}, ""},
            {generator.Memo1, {60, 12}, "Aktuelle Farbe..."},
            {generator.bsSkinButton4, {60, 12}, "Aktuelle Farbe in die Zwischenablage kopieren..."},
            {generator.bsSkinTrackBar1, {100, 10}, "="},
            {generator.p1, {2, 2}, "="},
            {generator.bsSkinButton3, {60, 20}, "="},
        };
        QStringList got, want;
        // Runs inside the generator's modal showing, started below.
        QTimer::singleShot(0, &generator, [&] {
            if (QTest::qWaitForWindowExposed(&generator)) {
                for (const auto &[control, at, hint] : cases) {
                    form->Status2->setCaption(QStringLiteral("preset"));
                    // Pointer moves go to the generator's native window at the control's spot
                    // mapped into the generator.
                    QTest::mouseMove(generator.windowHandle(), control->mapTo(&generator, at));
                    got << form->Status2->caption();
                    // A "=" row expects the preset text untouched.
                    want << (hint == "=" ? QStringLiteral("preset") : hint);
                }
                // The picker takes no input meanwhile.
                QTest::mouseMove(form->windowHandle(), form->pnColor->mapTo(form, QPoint(10, 10)));
                got << form->Status2->caption();
                want << QStringLiteral("preset");
            }
            generator.Close();
        });
        // Opens the generator modally; it returns after the Close above.
        form->bsSkinButton1Click();
        QCOMPARE(got, want);
    }

    void hints_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QPoint>("at");    // inside the control
        QTest::addColumn<QString>("hint"); // "=" : unchanged
        QTest::newRow("window surface") << "Form1" << QPoint(2, 2) << "";
        QTest::newRow("group Farbe") << "bsSkinGroupBox1" << QPoint(200, 140) << "";
        QTest::newRow("swatch") << "pnColor" << QPoint(80, 40) << "Aktueller Farbwert unter Mauscursor...";
        QTest::newRow("magnifier") << "PaintBox1" << QPoint(80, 50)
                                   << "Rechtsklick für Vergrößerung / Verkleinerung...";
        QTest::newRow("magnifier frame") << "Panel1" << QPoint(0, 50) << "=";
        QTest::newRow("group Farbformat") << "bsSkinGroupBox2" << QPoint(140, 190) << "";
        QTest::newRow("C++") << "bsSkinCheckRadioBox9" << QPoint(40, 12) << "C++ Farbwert ermitteln...";
        QTest::newRow("Chat") << "bsSkinCheckRadioBox10" << QPoint(40, 12) << "Chat Farbwert ermitteln...";
        QTest::newRow("Delphi") << "bsSkinCheckRadioBox5" << QPoint(40, 12)
                                << "Delphi (TColor) Farbwert ermitteln...";
        QTest::newRow("HSL") << "bsSkinCheckRadioBox4" << QPoint(40, 12)
                             << "HSL (Farbe, Sättigung, Helligkeit) Wert ermitteln...";
        QTest::newRow("RGB") << "bsSkinCheckRadioBox3" << QPoint(40, 12)
                             << "RGB (Rot, Grün, Blau) Farbwert ermitteln...";
        QTest::newRow("Hex") << "bsSkinCheckRadioBox2" << QPoint(40, 12) << "Hex Farbwert ermitteln...";
        QTest::newRow("HTML") << "bsSkinCheckRadioBox1" << QPoint(40, 12) << "HTML Farbwert ermitteln...";
        QTest::newRow("group Hotkey")
            << "bsSkinGroupBox4" << QPoint(140, 50) << "Hotkey um Farbe in die Zwischenablage zu kopieren...";
        QTest::newRow("label Hotkey") << "Label6" << QPoint(5, 5) << "=";
        QTest::newRow("label Farbe unter Cursor") << "Label1" << QPoint(5, 5) << "=";
        QTest::newRow("Farbgenerator")
            << "bsSkinButton1" << QPoint(100, 12) << "HTML Farbgenerator aufrufen...";
        QTest::newRow("Über") << "bsSkinButton2" << QPoint(30, 12) << "=";
        QTest::newRow("Beenden") << "bsSkinButton3" << QPoint(30, 12) << "=";
        QTest::newRow("Status") << "Status" << QPoint(100, 10) << "";
        QTest::newRow("Status2") << "Status2" << QPoint(100, 10) << "";
    }
    void hints() {
        if (!platformMovesTheCursor())
            QSKIP("QTest moves the mouse through the cursor, which this platform lacks");
        QFETCH(QString, control);
        QFETCH(QPoint, at);
        QFETCH(QString, hint);
        QWidget *target = Control(control);
        // The router must name the control itself as the receiver at that screen point, or the
        // hint check would test a different widget.
        QCOMPARE(form->mouseMoves()->receiverAt(target->mapToGlobal(at)), target);
        // The preset text shows whether a move left the line unchanged.
        form->Status2->setCaption(QStringLiteral("preset"));
        QTest::mouseMove(target, at);
        QCOMPARE(form->Status2->caption(), hint == "=" ? QStringLiteral("preset") : hint);
    }

    void hintLineAfterTheZoomMenu_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("a choice") << "choice";
        QTest::newRow("a click elsewhere") << "elsewhere";
    }
    void hintLineAfterTheZoomMenu() {
        if (!platformMovesTheCursor())
            QSKIP("QTest moves the mouse through the cursor, which this platform lacks");
        // The right press opens the menu, and the release goes to the menu:
        // the magnifier must not keep the moves once no button is held.
        QFETCH(QString, way);
        QMenu *menu = form->bsSkinPopupMenu2;
        // The right press on the magnifier opens the zoom menu.
        QTest::mousePress(form->PaintBox1, Qt::RightButton, {}, QPoint(80, 50));
        QTRY_VERIFY(menu->isVisible());
        // The release lands on the open menu, not on the magnifier.
        QTest::mouseRelease(menu, Qt::RightButton, {}, QPoint(5, 5));
        if (way == "Escape")
            QTest::keyClick(menu, Qt::Key_Escape);
        else if (way == "choice")
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(form->N3001).center());
        else
            menu->hide();
        // All three ways of closing end with the menu hidden.
        QTRY_VERIFY(!menu->isVisible());
        // Hints must work again afterwards, both on another control and back on the magnifier.
        QTest::mouseMove(form->bsSkinCheckRadioBox1, {40, 12});
        QCOMPARE(form->Status2->caption(), QStringLiteral("HTML Farbwert ermitteln..."));
        QTest::mouseMove(form->PaintBox1, {80, 50});
        QCOMPARE(form->Status2->caption(), QStringLiteral("Rechtsklick für Vergrößerung / Verkleinerung..."));
    }

    void magnifierTakesTheWindowsPlaceFromTheSystem() {
        // Qt's idea of the window's place can lag behind the window manager;
        // where the system knows better, its place decides "over the magnifier".
        const QPoint believed = form->Panel1->mapToGlobal(QPoint(10, 10));
        // The system puts the window at (500, 300) instead.
        fake->setWindowOrigin(ScreenPoint{500, 300});
        const QPoint actual = QPoint(500, 300) + form->Panel1->mapTo(form, QPoint(10, 10));
        struct Case {
            QPoint cursor;
            bool copies;
        };
        // At the system's panel spot the pointer is over the magnifier and nothing is copied; at
        // Qt's believed spot it is not, so a copy is taken.
        for (const auto &[cursor, copies] : {Case{actual, false}, Case{believed, true}}) {
            const int before = fake->copies();
            fake->setCursorPos({cursor.x(), cursor.y()});
            // The cursor moved in both cases, so both passes report true, whether they copied or
            // not.
            QVERIFY(form->MagnifierPass());
            QCOMPARE(fake->copies() > before, copies);
        }
    }

    void hintSequences() {
        if (!platformMovesTheCursor())
            QSKIP("QTest moves the mouse through the cursor, which this platform lacks");
        auto moveTo = [](QWidget *w, QPoint at) { QTest::mouseMove(w, at); };
        moveTo(form->bsSkinCheckRadioBox1, {40, 12});
        QCOMPARE(form->Status2->caption(), QStringLiteral("HTML Farbwert ermitteln..."));
        // Group box 2's empty surface clears the line.
        moveTo(form->bsSkinGroupBox2, {140, 196});
        QCOMPARE(form->Status2->caption(), QString());
        moveTo(form->bsSkinCheckRadioBox1, {40, 12});
        QCOMPARE(form->Status2->caption(), QStringLiteral("HTML Farbwert ermitteln..."));
        // Onto "Über..." across the window's surface.
        moveTo(form->client(), {228, 324});
        // Über has no hint of its own, so it keeps the empty line the window's surface left.
        moveTo(form->bsSkinButton2, {30, 12});
        QCOMPARE(form->Status2->caption(), QString());
        // Onto the hot-key label through its group.
        moveTo(form->bsSkinGroupBox4, {140, 50});
        // The label keeps its group's hint.
        moveTo(form->Label6, {5, 5});
        QCOMPARE(form->Status2->caption(),
                 QStringLiteral("Hotkey um Farbe in die Zwischenablage zu kopieren..."));
    }
};

QTEST_MAIN(PickerTest)
#include "tst_picker.moc"
