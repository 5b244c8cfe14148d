/*
 * Drives the colour generator window TForm3 through its widgets and checks that square, sliders,
 * number labels and memo text always show one colour. init builds a fresh SkinData, FakePlatform
 * and form for every test, and cleanup deletes them again. Clipboard writes go to the
 * FakePlatform, where they can be read back. Dialog tests put a ScriptedColorDialog into the
 * form's ColorDialog1 so it answers without a window. systemDialogKeepsItsColours drives the real
 * SystemColorDialog through a timer instead. The track-bar tests check clamping, when change
 * notifications fire, and that only dragging the thumb moves a slider.
 */
#include "ColorChannels.h"
#include "RectangleShape.h"
#include "SkinControls.h"
#include "SkinData.h"
#include "SkinMemo.h"
#include "SkinTrackBar.h"
#include "TForm3.h"
#include "ToolkitSetup.h"
#include "fake/FakePlatform.h"

#include <QAction>
#include <QColorDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

namespace {

// A colour dialog that answers as the test tells it.
class ScriptedColorDialog : public ColorDialog {
public:
    // When true, Execute takes answer as the chosen colour and reports a confirmation.
    bool confirm = false;
    TColor answer = 0;
    // Counts calls, so a test can check that one click opened the dialog exactly once.
    int executions = 0;

    // setColor runs before the return, so the form reading the dialog's colour after a true result
    // gets answer.
    bool Execute() override {
        ++executions;
        if (confirm)
            setColor(answer);
        return confirm;
    }
};

struct Rgb {
    int red, green, blue;
};

// Runs `answer` on the colour dialog as soon as it is shown modally.
void whenDialogShown(std::function<void(QColorDialog *)> answer) {
    // Queued before the dialog's Execute is called; the timer fires once that modal loop runs,
    // when the dialog is the active modal widget.
    QTimer::singleShot(0, qApp, [answer] {
        auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        // A failing QVERIFY here returns only from the lambda, but the failure is still recorded
        // for the test.
        QVERIFY(dialog);
        answer(dialog);
    });
}

} // namespace

class GeneratorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // The colour dialog as the program runs it: keeping no settings.
        KeepNoToolkitSettings();
    }
    void init();
    void cleanup();

    void startsBlackAndConsistent();
    void draggingThumbSetsChannel_data();
    void draggingThumbSetsChannel();
    void colourText_data();
    void colourText();
    void randomColourIsConsistent();
    void dialog_data();
    void dialog();
    void copyGivesExactlyTheText();
    void closingAndReopeningKeepsEverything_data();
    void closingAndReopeningKeepsEverything();

    void systemDialogKeepsItsColours();

    void trackBarSetValue_data();
    void trackBarSetValue();
    void trackBarIgnoresAllButThumbDrag_data();
    void trackBarIgnoresAllButThumbDrag();

private:
    ScriptedColorDialog *scriptDialog();
    void verifyShows(const Rgb &rgb, const QString &text);

    // Built by init and deleted by cleanup, in reverse order of construction.
    SkinData *m_skin = nullptr;
    platform::FakePlatform *m_platform = nullptr;
    TForm3 *m_form = nullptr;
};

void GeneratorTest::init() {
    m_skin = new SkinData(QStringLiteral("pipetto"));
    m_platform = new platform::FakePlatform;
    m_form = new TForm3(m_skin, *m_platform);
}

void GeneratorTest::cleanup() {
    // The form is deleted first, because it was built with the skin and the platform.
    delete m_form;
    delete m_platform;
    delete m_skin;
}

ScriptedColorDialog *GeneratorTest::scriptDialog() {
    auto dialog = std::make_unique<ScriptedColorDialog>();
    ScriptedColorDialog *raw = dialog.get();
    // The form owns the dialog from here on. The raw pointer stays usable until cleanup deletes
    // the form.
    m_form->ColorDialog1 = std::move(dialog);
    return raw;
}

// Square, sliders, labels and text all show the same colour.
void GeneratorTest::verifyShows(const Rgb &rgb, const QString &text) {
    // Track bars, number labels, the square's brush and the memo are each compared against the
    // same channels.
    QCOMPARE(m_form->bsSkinTrackBar1->value(), rgb.red);
    QCOMPARE(m_form->bsSkinTrackBar2->value(), rgb.green);
    QCOMPARE(m_form->bsSkinTrackBar3->value(), rgb.blue);
    QCOMPARE(m_form->p1->text(), QString::number(rgb.red));
    QCOMPARE(m_form->p2->text(), QString::number(rgb.green));
    QCOMPARE(m_form->p3->text(), QString::number(rgb.blue));
    QCOMPARE(m_form->Shape1->brushColor(), QColor(rgb.red, rgb.green, rgb.blue));
    QCOMPARE(m_form->Memo1->text(), text);
}

void GeneratorTest::startsBlackAndConsistent() {
    verifyShows({0, 0, 0}, QStringLiteral("#000000"));
}

void GeneratorTest::draggingThumbSetsChannel_data() {
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("expectedRed");
    QTest::addColumn<int>("expectedGreen");
    QTest::addColumn<int>("expectedBlue");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("red") << 1 << 255 << 0 << 0 << "#FF0000";
    QTest::newRow("green") << 2 << 0 << 255 << 0 << "#00FF00";
    QTest::newRow("blue") << 3 << 0 << 0 << 255 << "#0000FF";
}

void GeneratorTest::draggingThumbSetsChannel() {
    QFETCH(int, slider);
    SkinTrackBar *trackBar = slider == 1   ? m_form->bsSkinTrackBar1
                             : slider == 2 ? m_form->bsSkinTrackBar2
                                           : m_form->bsSkinTrackBar3;
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));

    // The press lands on the thumb's centre, because only a drag that starts on the thumb moves
    // the value.
    const QPoint grab = trackBar->thumbRect().center();
    QTest::mousePress(trackBar, Qt::LeftButton, {}, grab);
    QTest::mouseMove(trackBar, {trackBar->width() / 2, grab.y()});
    // Halfway across maps to roughly the middle of 0 to 255. The loose bounds allow for the
    // thumb's width and the track's margins.
    QVERIFY(trackBar->value() > 100 && trackBar->value() < 155);
    // Dragging 40 pixels past the right edge must clamp to 255, not overshoot.
    QTest::mouseMove(trackBar, {trackBar->width() + 40, grab.y()});
    QTest::mouseRelease(trackBar, Qt::LeftButton, {}, {trackBar->width() + 40, grab.y()});

    QFETCH(int, expectedRed);
    QFETCH(int, expectedGreen);
    QFETCH(int, expectedBlue);
    QFETCH(QString, expectedText);
    verifyShows({expectedRed, expectedGreen, expectedBlue}, expectedText);

    // And back down to the left end.
    const QPoint back = trackBar->thumbRect().center();
    QTest::mousePress(trackBar, Qt::LeftButton, {}, back);
    // Likewise 40 pixels left of the widget clamps to 0.
    QTest::mouseMove(trackBar, {-40, back.y()});
    QTest::mouseRelease(trackBar, Qt::LeftButton, {}, {-40, back.y()});
    verifyShows({0, 0, 0}, QStringLiteral("#000000"));
}

void GeneratorTest::colourText_data() {
    QTest::addColumn<int>("color");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addColumn<QString>("text");
    // The low byte is red: 0xFF000A gives red 0x0A = 10, green 0 and blue 0xFF = 255, written
    // "#0A00FF" with the leading zero kept.
    QTest::newRow("leading zero") << 0xFF000A << 10 << 0 << 255 << "#0A00FF";
    QTest::newRow("upper case") << 0xEFCDAB << 171 << 205 << 239 << "#ABCDEF";
    QTest::newRow("white") << 0xFFFFFF << 255 << 255 << 255 << "#FFFFFF";
    QTest::newRow("one channel") << 0x000100 << 0 << 1 << 0 << "#000100";
    // 0x12EFCDAB shows the same channels and text as 0xEFCDAB, so the top byte has no effect.
    QTest::newRow("top byte ignored") << int(0x12EFCDABu) << 171 << 205 << 239 << "#ABCDEF";
}

void GeneratorTest::colourText() {
    QFETCH(int, color);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QFETCH(QString, text);
    // SetGeneratorColor returns the text it put into the memo.
    QCOMPARE(SetGeneratorColor(*m_form, color), text);
    verifyShows({red, green, blue}, text);
}

void GeneratorTest::randomColourIsConsistent() {
    // Distinct colours show that each click draws anew.
    QSet<QString> seen;
    for (int click = 0; click < 20; ++click) {
        QTest::mouseClick(m_form->bsSkinButton1, Qt::LeftButton);
        const QString text = m_form->Memo1->text();
        const Rgb rgb{m_form->bsSkinTrackBar1->value(), m_form->bsSkinTrackBar2->value(),
                      m_form->bsSkinTrackBar3->value()};
        // The expected text is built from the slider values as three upper-case two-digit hex
        // channels, so the random colour must agree everywhere.
        verifyShows(rgb, QStringLiteral("#%1%2%3")
                             .arg(rgb.red, 2, 16, QLatin1Char('0'))
                             .arg(rgb.green, 2, 16, QLatin1Char('0'))
                             .arg(rgb.blue, 2, 16, QLatin1Char('0'))
                             .toUpper());
        seen.insert(text);
        QTest::qWait(2); // a new millisecond, a new seed
    }
    // Twenty clicks all giving the same colour would mean the generator does not draw a new one
    // each time.
    QVERIFY(seen.size() > 1);
}

void GeneratorTest::dialog_data() {
    // The sliders hold `before`; the dialog then confirms `answer` or is
    // cancelled, optionally after an earlier confirmation of blue.
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("confirmedEarlier");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("answer");
    // One OnChange per slider whose value moves. For example, 0x000000 to 0xFF000A changes red (0
    // to 10) and blue (0 to 255), which gives 2.
    QTest::addColumn<int>("sliderHandlerRuns");

    QTest::newRow("confirm two channels") << 0x000000 << false << true << 0xFF000A << 2;
    QTest::newRow("confirm three channels") << 0x010203 << false << true << 0xEFCDAB << 3;
    QTest::newRow("confirm the colour shown") << 0x336699 << false << true << 0x336699 << 0;
    // 0xFF0000 is pure blue; going to black changes only the blue slider, hence 1.
    QTest::newRow("confirm black over blue") << 0xFF0000 << true << true << 0x000000 << 1;
    QTest::newRow("cancel, never confirmed") << 0x336699 << false << false << 0 << 0;
    QTest::newRow("cancel after a confirmation") << 0x336699 << true << false << 0 << 0;
}

void GeneratorTest::dialog() {
    QFETCH(int, before);
    QFETCH(bool, confirmedEarlier);
    QFETCH(bool, confirm);
    QFETCH(int, answer);
    QFETCH(int, sliderHandlerRuns);

    ScriptedColorDialog *dialog = scriptDialog();
    if (confirmedEarlier) {
        dialog->confirm = true;
        // Pure blue, given that the low byte is red.
        dialog->answer = 0xFF0000;
        QTest::mouseClick(m_form->bsSkinButton2, Qt::LeftButton);
    }
    // Set after the earlier confirmation, so the sliders hold `before` whichever way the row goes.
    SetGeneratorColor(*m_form, before);
    // Marks that show whether the click wrote the square and the text.
    m_form->Shape1->setBrushColor(Qt::darkCyan);
    m_form->Memo1->setText(QStringLiteral("mark"));

    QSignalSpy red(m_form->bsSkinTrackBar1, &SkinTrackBar::OnChange);
    QSignalSpy green(m_form->bsSkinTrackBar2, &SkinTrackBar::OnChange);
    QSignalSpy blue(m_form->bsSkinTrackBar3, &SkinTrackBar::OnChange);
    dialog->confirm = confirm;
    dialog->answer = answer;
    const int executionsBefore = dialog->executions;
    QTest::mouseClick(m_form->bsSkinButton2, Qt::LeftButton);

    QCOMPARE(dialog->executions, executionsBefore + 1);
    // OnChange is spied only from here on, so the earlier confirmation's changes are not counted.
    QCOMPARE(red.count() + green.count() + blue.count(), sliderHandlerRuns);
    // A confirmation must rewrite everything with answer. A cancel must leave the sliders at
    // `before` and both marks untouched.
    if (confirm) {
        const ColorChannels c = SplitColor(answer);
        verifyShows({c.red, c.green, c.blue}, QString::fromStdString(ColorToHtml(answer)));
    } else {
        const ColorChannels c = SplitColor(before);
        QCOMPARE(m_form->bsSkinTrackBar1->value(), c.red);
        QCOMPARE(m_form->bsSkinTrackBar2->value(), c.green);
        QCOMPARE(m_form->bsSkinTrackBar3->value(), c.blue);
        QCOMPARE(m_form->Shape1->brushColor(), QColor(Qt::darkCyan));
        QCOMPARE(m_form->Memo1->text(), QStringLiteral("mark"));
    }
}

void GeneratorTest::copyGivesExactlyTheText() {
    // A different text beforehand makes a missing or stale write visible.
    m_platform->setClipboardText("something else");

    QTest::mouseClick(m_form->bsSkinButton4, Qt::LeftButton);
    QCOMPARE(QString::fromStdString(m_platform->clipboardText().value_or("")), QStringLiteral("#000000"));

    SetGeneratorColor(*m_form, 0xEFCDAB);
    QTest::mouseClick(m_form->bsSkinButton4, Qt::LeftButton);
    QCOMPARE(QString::fromStdString(m_platform->clipboardText().value_or("")), QStringLiteral("#ABCDEF"));
    QCOMPARE(m_platform->clipboardWrites(), 3);
}

void GeneratorTest::closingAndReopeningKeepsEverything_data() {
    QTest::addColumn<QString>("closeBy");
    QTest::newRow("button") << "button";
    QTest::newRow("system menu") << "menu";
    QTest::newRow("frame") << "frame";
}

void GeneratorTest::closingAndReopeningKeepsEverything() {
    QFETCH(QString, closeBy);
    // Closes the way the row says: the close button, the window menu's Schliessen action, or a
    // plain close() as the window frame would.
    auto closeForm = [&] {
        if (closeBy == QLatin1String("button"))
            QTest::mouseClick(m_form->bsSkinButton3, Qt::LeftButton);
        else if (closeBy == QLatin1String("menu"))
            m_form->Schliessen1->trigger();
        else
            m_form->close();
    };

    QPoint movedTo;
    bool firstShown = false;
    // Queued before ShowModal, so it runs inside the modal loop while the form is shown. closeForm
    // then ends that loop.
    QTimer::singleShot(0, m_form, [&] {
        firstShown = m_form->isVisible();
        SetGeneratorColor(*m_form, 0xFF000A);
        // A distinct offset, so the second showing's position proves the move was kept.
        movedTo = m_form->pos() + QPoint(37, 23);
        m_form->move(movedTo);
        closeForm();
    });
    m_form->ShowModal();
    QVERIFY(firstShown);
    QVERIFY(!m_form->isVisible());

    bool secondShown = false;
    QPoint secondPos;
    QTimer::singleShot(0, m_form, [&] {
        secondShown = m_form->isVisible();
        secondPos = m_form->pos();
        closeForm();
    });
    m_form->ShowModal();
    QVERIFY(secondShown);
    QCOMPARE(secondPos, movedTo);
    // The colour set during the first showing, 0xFF000A, must still be red 10, green 0 and blue
    // 255.
    verifyShows({10, 0, 255}, QStringLiteral("#0A00FF"));
}

void GeneratorTest::systemDialogKeepsItsColours() {
    // The real dialog, owned by the form, so it shows as a modal child and is answered through
    // whenDialogShown.
    SystemColorDialog dialog(m_form);
    // White is what the dialog offers before any custom colour is confirmed. The foreign colour is
    // set outside the dialog to check that it is put back.
    const QRgb white = qRgb(255, 255, 255), custom = qRgb(1, 2, 3), foreign = qRgb(9, 9, 9);

    // Preset to black; the confirmed colour is kept.
    QColor preset;
    whenDialogShown([&](QColorDialog *shown) {
        preset = shown->currentColor();
        shown->setCurrentColor(QColor(10, 20, 30));
        shown->accept();
    });
    QVERIFY(dialog.Execute());
    // The first opening is preset to black; later openings start from the last confirmed colour.
    QCOMPARE(preset, QColor(Qt::black));
    QCOMPARE(dialog.Color(), JoinColor(10, 20, 30));

    // Cancelled: neither the colour nor a custom colour defined meanwhile is taken over.
    whenDialogShown([&](QColorDialog *shown) {
        preset = shown->currentColor();
        QColorDialog::setCustomColor(0, custom);
        shown->setCurrentColor(QColor(200, 0, 0));
        shown->reject();
    });
    QVERIFY(!dialog.Execute());
    QCOMPARE(preset, QColor(10, 20, 30));
    QCOMPARE(dialog.Color(), JoinColor(10, 20, 30));
    // The dialog's own custom colours keep white, although the toolkit's slot 0 was changed during
    // the cancelled run.
    QCOMPARE(dialog.customColors()[0], white);

    // Confirmed: the custom colour is taken over and offered again next time,
    // whatever else changed the toolkit's custom colours in between.
    whenDialogShown([&](QColorDialog *shown) {
        QColorDialog::setCustomColor(0, custom);
        shown->accept();
    });
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.customColors()[0], custom);
    // Changes the toolkit's custom colour between runs, as other code could.
    QColorDialog::setCustomColor(0, foreign);
    QRgb offered = 0;
    whenDialogShown([&](QColorDialog *shown) {
        offered = QColorDialog::customColor(0).rgb();
        shown->reject();
    });
    QVERIFY(!dialog.Execute());
    // Opening the dialog again brings back its last confirmed custom colours, replacing the
    // foreign one.
    QCOMPARE(offered, custom);
}

void GeneratorTest::trackBarSetValue_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("changes");
    // Values are clamped to 0 to 255, and OnChange fires only when the clamped value differs from
    // the current one. So 300 at 255 stays silent.
    QTest::newRow("new value") << 0 << 100 << 100 << true;
    QTest::newRow("same value") << 100 << 100 << 100 << false;
    QTest::newRow("above the top") << 0 << 300 << 255 << true;
    QTest::newRow("above the top at the top") << 255 << 300 << 255 << false;
    QTest::newRow("below the bottom") << 100 << -5 << 0 << true;
    QTest::newRow("below the bottom at the bottom") << 0 << -5 << 0 << false;
}

void GeneratorTest::trackBarSetValue() {
    QFETCH(int, start);
    QFETCH(int, set);
    QFETCH(int, expected);
    QFETCH(bool, changes);
    SkinTrackBar *trackBar = m_form->bsSkinTrackBar2;
    // Set before the handler is connected, so only the call under test can set seenInHandler.
    trackBar->setValue(start);
    // A mark that only the form's own change handler would overwrite.
    m_form->p2->setText(QStringLiteral("untouched"));

    // The handler runs before setValue returns and sees the new value.
    int seenInHandler = -1;
    connect(trackBar, &SkinTrackBar::OnChange, this, [&] { seenInHandler = trackBar->value(); });
    trackBar->setValue(set);

    QCOMPARE(trackBar->value(), expected);
    QCOMPARE(seenInHandler, changes ? expected : -1);
    // The window's change handler ran exactly when the value changed.
    QCOMPARE(m_form->p2->text(), changes ? QString::number(expected) : QStringLiteral("untouched"));
}

void GeneratorTest::trackBarIgnoresAllButThumbDrag_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("click left of thumb") << "clickLeft";
    QTest::newRow("click right of thumb") << "clickRight";
    QTest::newRow("drag from the track") << "dragTrack";
    QTest::newRow("arrow keys") << "arrows";
    QTest::newRow("page and end keys") << "pages";
    QTest::newRow("wheel") << "wheel";
}

void GeneratorTest::trackBarIgnoresAllButThumbDrag() {
    QFETCH(QString, input);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    SkinTrackBar *trackBar = m_form->bsSkinTrackBar1;
    // A middle value, so any input that moved it either way would show.
    trackBar->setValue(128);
    QSignalSpy changes(trackBar, &SkinTrackBar::OnChange);

    const QRect thumb = trackBar->thumbRect();
    const int y = thumb.center().y();
    if (input == QLatin1String("clickLeft")) {
        // Clicks beside the thumb must not page the value.
        QTest::mouseClick(trackBar, Qt::LeftButton, {}, {thumb.left() - 20, y});
    } else if (input == QLatin1String("clickRight")) {
        QTest::mouseClick(trackBar, Qt::LeftButton, {}, {thumb.right() + 20, y});
    } else if (input == QLatin1String("dragTrack")) {
        // The press starts on the track, not the thumb, so the drag that follows must be ignored.
        QTest::mousePress(trackBar, Qt::LeftButton, {}, {thumb.right() + 20, y});
        QTest::mouseMove(trackBar, {trackBar->width() - 2, y});
        QTest::mouseRelease(trackBar, Qt::LeftButton, {}, {trackBar->width() - 2, y});
    } else if (input == QLatin1String("arrows")) {
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Up, Qt::Key_Left, Qt::Key_Down, Qt::Key_Left})
            QTest::keyClick(trackBar, key);
    } else if (input == QLatin1String("pages")) {
        for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End})
            QTest::keyClick(trackBar, key);
    } else {
        const QPoint pos = thumb.center();
        // One notch up and two down, so a wheel that moved the value would end up off 128.
        for (int delta : {120, -120, -120}) {
            QWheelEvent wheel(pos, trackBar->mapToGlobal(pos), {}, {0, delta}, Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(trackBar, &wheel);
        }
    }

    QCOMPARE(trackBar->value(), 128);
    QCOMPARE(changes.count(), 0);
    // Clicks and keys must not give the slider focus, and its NoFocus policy keeps Tab and mouse
    // presses from doing so.
    QVERIFY(!trackBar->hasFocus());
    QCOMPARE(trackBar->focusPolicy(), Qt::NoFocus);
}

QTEST_MAIN(GeneratorTest)
#include "tst_generator.moc"
