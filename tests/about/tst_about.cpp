/*
 * Tests the about window TForm2 against a fake platform: each test sets the fake's screen depth,
 * display mode or URL-opening outcome first, then builds the form, since the form takes its label
 * values when it is made. The checks cover the depth and colour-count labels, the resolution and
 * refresh-rate labels, repeated modal showings that must reuse the values read at construction,
 * and the two link labels that open a mail or web address through the platform.
 */
#include "LinkLabel.h"
#include "Product.h"
#include "SkinControls.h"
#include "SkinData.h"
#include "TForm2.h"
#include "fake/FakePlatform.h"

#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <memory>

using platform::DisplayMode;
using platform::FakePlatform;

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void colourDepth_data();
    void colourDepth();
    void displayLabels_data();
    void displayLabels();
    void showingsGiveTheSameValuesWithoutReadingAgain();
    void links_data();
    void links();

private:
    // Forms are locals within each test, so they are gone before cleanup() resets the fake they
    // were built on.
    std::unique_ptr<TForm2> makeForm();

    std::unique_ptr<SkinData> m_skin;
    std::unique_ptr<FakePlatform> m_platform;
};

// Runs before every test slot, so each test starts with a fresh skin and a fake platform with no
// recorded reads or opened URLs.
void AboutTest::init() {
    m_skin = std::make_unique<SkinData>(QStringLiteral("pipetto"));
    m_platform = std::make_unique<FakePlatform>();
}

void AboutTest::cleanup() {
    // Released in the reverse order of creation.
    m_platform.reset();
    m_skin.reset();
}

std::unique_ptr<TForm2> AboutTest::makeForm() {
    return std::make_unique<TForm2>(m_skin.get(), *m_platform);
}

// Label12 shows two to the power of the depth, with 32 bits counted as 24: 15 bits gives 2^15 =
// 32768, and 32 gives 2^24 = 16777216. Depths 1 and 15 have no depth text, so Label9 stays empty
// for them.
void AboutTest::colourDepth_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("depthText");
    QTest::addColumn<QString>("colours");
    QTest::newRow("1") << 1 << ""
                       << "2";
    QTest::newRow("4") << 4 << "4-Bit"
                       << "16";
    QTest::newRow("8") << 8 << "8-Bit"
                       << "256";
    QTest::newRow("15") << 15 << ""
                        << "32768";
    QTest::newRow("16") << 16 << "16-Bit"
                        << "65536";
    QTest::newRow("24") << 24 << "24-Bit"
                        << "16777216";
    QTest::newRow("32 counts as 24") << 32 << "32-Bit"
                                     << "16777216";
}

void AboutTest::colourDepth() {
    QFETCH(int, bits);
    QFETCH(QString, depthText);
    QFETCH(QString, colours);
    // Set before makeForm(), as the form reads the depth when it is made.
    m_platform->setScreenBitsPerPixel(bits);
    const auto form = makeForm();
    QCOMPARE(form->Label9->text(), depthText);
    QCOMPARE(form->Label12->text(), colours);

    // An unknown depth leaves whatever text it is given.
    QString text = QStringLiteral("kept");
    GetColorDepthText(text, *m_platform);
    QCOMPARE(text, depthText.isEmpty() ? QStringLiteral("kept") : depthText);
}

void AboutTest::displayLabels_data() {
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<uint>("frequency");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("colours");
    QTest::addColumn<QString>("rate");
    QTest::newRow("full hd") << false << 1920u << 1080u << 60u << "1920 * 1080"
                             << "16777216"
                             << "60 Hertz";
    QTest::newRow("odd rate") << false << 2560u << 1440u << 144u << "2560 * 1440"
                              << "16777216"
                              << "144 Hertz";
    QTest::newRow("rate unknown") << false << 800u << 600u << 0u << "800 * 600"
                                  << "16777216"
                                  << "0 Hertz";
    QTest::newRow("rate 1") << false << 640u << 480u << 1u << "640 * 480"
                            << "16777216"
                            << "1 Hertz";
    // A failed read gives an all-zero mode, so the colour count also shows 0 even though the depth
    // is 24 bits.
    QTest::newRow("failed read") << true << 0u << 0u << 0u << "0 * 0"
                                 << "0"
                                 << "0 Hertz";
}

void AboutTest::displayLabels() {
    QFETCH(bool, readFails);
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(uint, frequency);
    // A mode that cannot be read comes back all zero.
    m_platform->setDisplayMode(readFails ? DisplayMode{} : DisplayMode{width, height, frequency});
    m_platform->setScreenBitsPerPixel(24);
    const auto form = makeForm();

    QTEST(form->Label10->text(), "resolution");
    QTEST(form->Label12->text(), "colours");
    QTEST(form->Label14->text(), "rate");
    // The depth does not come from the display mode.
    QCOMPARE(form->Label9->text(), QStringLiteral("24-Bit"));
}

// Counts the reads the form made while being built, then changes the display; every later showing
// must still show the first values and add no read.
void AboutTest::showingsGiveTheSameValuesWithoutReadingAgain() {
    m_platform->setDisplayMode({1920, 1080, 60});
    m_platform->setScreenBitsPerPixel(32);
    const auto form = makeForm();
    const int modeReads = m_platform->displayModeReads();
    const int depthReads = m_platform->bitsPerPixelReads();
    QVERIFY(modeReads > 0 && depthReads > 0);

    // The display changes after the window was made; it keeps showing the old mode.
    m_platform->setDisplayMode({800, 600, 75});
    m_platform->setScreenBitsPerPixel(16);

    // Three ways to close the modal window: its button, the close menu action and close() itself.
    const std::function<void()> closePaths[] = {
        [&] { QTest::mouseClick(form->bsSkinButton1, Qt::LeftButton); },
        [&] { form->Schliessen1->trigger(); },
        [&] { form->close(); },
    };
    for (const auto &closeForm : closePaths) {
        QStringList shown;
        // The zero-delay timer fires inside ShowModal()'s event loop. It records the labels only
        // if the window is visible, so a window that was never shown leaves `shown` empty and
        // fails the comparison. It then closes the window so that ShowModal() returns.
        QTimer::singleShot(0, form.get(), [&] {
            if (form->isVisible())
                shown = {form->Label9->text(), form->Label10->text(), form->Label12->text(),
                         form->Label14->text()};
            closeForm();
        });
        form->ShowModal();
        QCOMPARE(shown, (QStringList{"32-Bit", "1920 * 1080", "16777216", "60 Hertz"}));
        QVERIFY(!form->isVisible());
    }
    // The read counts from construction are unchanged after all three showings.
    QCOMPARE(m_platform->displayModeReads(), modeReads);
    QCOMPARE(m_platform->bitsPerPixelReads(), depthReads);
}

void AboutTest::links_data() {
    QTest::addColumn<bool>("openFails");
    QTest::newRow("opens") << false;
    QTest::newRow("opener fails") << true;
}

// Covers both a platform that opens the URL and one where opening fails.
void AboutTest::links() {
    QFETCH(bool, openFails);
    m_platform->setOpenUrlFails(openFails);
    const auto form = makeForm();
    form->show();
    // Waits until the window is exposed, so the mouse clicks below reach the labels.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    QCOMPARE(form->Label4->text(), QString::fromUtf8(product::ContactEmail));
    QCOMPARE(form->Label6->text(), QString::fromUtf8(product::WebAddress));
    // Both links show a pointing-hand cursor and blue text.
    for (LinkLabel *link : {form->Label4, form->Label6}) {
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }

    QTest::mouseClick(form->Label4, Qt::LeftButton);
    // The web link opens whatever Label6 shows at the moment of the click.
    form->Label6->setText(QStringLiteral("https://example.org/other"));
    QTest::mouseClick(form->Label6, Qt::LeftButton);
    // A right click is no link click.
    QTest::mouseClick(form->Label6, Qt::RightButton);

    // The fake records only what it managed to open.
    const std::vector<std::string> expected =
        openFails ? std::vector<std::string>{}
                  : std::vector<std::string>{"mailto:kontakt@pipetto.example", "https://example.org/other"};
    QCOMPARE(m_platform->openedUrls(), expected);
    // Failure or not, the window stays as it was.
    QVERIFY(form->isVisible());
    QCOMPARE(form->Label4->text(), QString::fromUtf8(product::ContactEmail));
}

QTEST_MAIN(AboutTest)
#include "tst_about.moc"
