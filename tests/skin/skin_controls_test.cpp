/*
 * Tests the skin controls inside a window built from the "pipetto" skin, which is made anew before
 * each test. The areas covered are radio groups, keyboard focus, status panel repaints, the fonts
 * the controls inherit, and group box caption colours. Each test adds controls to the form's
 * client widget, shows the form and waits until it is exposed or active, then drives it with
 * simulated mouse and key input. Data-driven tests pair a _data function that fills named columns
 * with a test that fetches one row at a time.
 */
#include "SkinControls.h"
#include "SkinData.h"
#include "SkinForm.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QTest>

namespace {

// Counts the paint events one widget receives, through an event filter installed on it at
// construction.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *watched) { watched->installEventFilter(this); }
    // Tests set this back to zero before the interval they want to measure.
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so counting never stops the widget from painting.
        return false;
    }
};

} // namespace

class SkinControlsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void radioGroups_data();
    void radioGroups();
    void checkingFromCodeUnchecksTheGroup();
    void onlyButtonsTakeTheFocus();
    void statusPanelRepaintsOnlyOnChange_data();
    void statusPanelRepaintsOnlyOnChange();
    void controlsDrawInTheWindowFont_data();
    void controlsDrawInTheWindowFont();
    void groupBoxCaptionColoursComeFromTheSkin();

private:
    // Declared before m_form, so it is destroyed after every form that was handed its address.
    SkinData m_skin{QStringLiteral("pipetto")};
    std::unique_ptr<SkinForm> m_form;
};

void SkinControlsTest::init() {
    // Runs before every test function and every data row, and replacing the pointer deletes the
    // previous form.
    m_form = std::make_unique<SkinForm>(&m_skin, QSize(395, 407), SkinForm::SystemMenu);
}

void SkinControlsTest::radioGroups_data() {
    // groups[i] is the group index of box i, clicks lists box positions in click order, and
    // checked is the expected final state of each box.
    QTest::addColumn<QList<int>>("groups");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<bool>>("checked");
    QTest::newRow("one group") << QList<int>{1, 1, 1} << QList<int>{0, 2} << QList<bool>{false, false, true};
    // Boxes 0 and 1 are in group 1 and boxes 2 and 3 in group 2, and the clicks go to 0, 2, 1.
    // Clicking box 1 unchecks box 0 but leaves box 2, which gives false, true, true, false.
    QTest::newRow("two groups side by side")
        << QList<int>{1, 1, 2, 2} << QList<int>{0, 2, 1} << QList<bool>{false, true, true, false};
    // Three clicks on an already chosen box must not toggle it off.
    QTest::newRow("clicking the checked box keeps it")
        << QList<int>{1, 1} << QList<int>{1, 1, 1} << QList<bool>{false, true};
    // Box 0 is alone in its group, so its second click leaves it checked.
    QTest::newRow("a group of one each")
        << QList<int>{1, 2} << QList<int>{0, 1, 0} << QList<bool>{true, true};
    // Index 0 still forms a group: clicking box 1 and then box 0 leaves only box 0 checked.
    QTest::newRow("group index 0") << QList<int>{0, 0, 1} << QList<int>{1, 0}
                                   << QList<bool>{true, false, false};
    // Seven boxes share group 1, and of the clicks 6, 3, 4 only the last one stays checked.
    QTest::newRow("seven notations, last one wins")
        << QList<int>(7, 1) << QList<int>{6, 3, 4}
        << QList<bool>{false, false, false, false, true, false, false};
}

void SkinControlsTest::radioGroups() {
    QFETCH(QList<int>, groups);
    QFETCH(QList<int>, clicks);
    QFETCH(QList<bool>, checked);
    // Gives the boxes a common parent other than the cousin's.
    QWidget *group = new QWidget(m_form->client());
    group->setGeometry(0, 0, 200, 300);
    QList<SkinRadioBox *> boxes;
    for (int i = 0; i < groups.size(); ++i) {
        auto *box = new SkinRadioBox(QStringLiteral("Box %1").arg(i), groups[i], group);
        // The 24 px steps keep each box in its own rectangle, so every click lands on the intended
        // box.
        box->setGeometry(8, 24 + 24 * i, 121, 25);
        boxes.append(box);
    }
    // Same group index, other parent: not part of the group.
    auto *cousin = new SkinRadioBox(QStringLiteral("Cousin"), groups[0], m_form->client());
    cousin->setGeometry(250, 24, 121, 25);
    cousin->setChecked(true);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

    for (int index : clicks)
        QTest::mouseClick(boxes[index], Qt::LeftButton);

    for (int i = 0; i < boxes.size(); ++i)
        QVERIFY2(boxes[i]->isChecked() == checked[i], qPrintable(QStringLiteral("box %1").arg(i)));
    QVERIFY(cousin->isChecked());
}

void SkinControlsTest::checkingFromCodeUnchecksTheGroup() {
    // Only setChecked is used here, so the exclusive rule must also hold without any mouse input.
    auto *html = new SkinRadioBox(QStringLiteral("HTML"), 1, m_form->client());
    auto *hex = new SkinRadioBox(QStringLiteral("Hex"), 1, m_form->client());
    auto *other = new SkinRadioBox(QStringLiteral("Other"), 2, m_form->client());
    html->setChecked(true);
    other->setChecked(true);
    hex->setChecked(true);
    QVERIFY(!html->isChecked());
    QVERIFY(hex->isChecked());
    QVERIFY(other->isChecked());
}

void SkinControlsTest::onlyButtonsTakeTheFocus() {
    auto *first = new SkinButton(QStringLiteral("HTML Farbgenerator"), m_form->client());
    auto *radio = new SkinRadioBox(QStringLiteral("HTML"), 1, m_form->client());
    auto *second = new SkinButton(QStringLiteral("Über..."), m_form->client());
    first->setGeometry(8, 312, 209, 25);
    radio->setGeometry(8, 24, 121, 25);
    second->setGeometry(232, 312, 73, 25);
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));

    // Focus starts on the first button, and clicking the radio box checks it without taking focus
    // away.
    first->setFocus();
    QTest::mouseClick(radio, Qt::LeftButton);
    QVERIFY(radio->isChecked());
    QCOMPARE(QApplication::focusWidget(), first);

    // Tab skips the radio box, so focus moves from the first button to the second and back again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), second);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), first);

    // A mouse click on a button does move the focus to it.
    QTest::mouseClick(second, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), second);
}

void SkinControlsTest::statusPanelRepaintsOnlyOnChange_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("set");
    QTest::addColumn<bool>("repaints");
    // shown is the caption before the window appears, set is the caption applied after the first
    // paint, and repaints says whether that second call should paint.
    QTest::newRow("same text") << "Farbe: #123456"
                               << "Farbe: #123456" << false;
    QTest::newRow("same empty text") << ""
                                     << "" << false;
    QTest::newRow("new text") << "Farbe: #123456"
                              << "Farbe: #123457" << true;
    QTest::newRow("emptied") << "HTML Farbwert ermitteln..."
                             << "" << true;
}

void SkinControlsTest::statusPanelRepaintsOnlyOnChange() {
    QFETCH(QString, shown);
    QFETCH(QString, set);
    QFETCH(bool, repaints);
    auto *status = new SkinStatusPanel(m_form->client());
    status->setGeometry(8, 348, 377, 21);
    status->setCaption(shown);
    // Installed before show so the first paints are counted too.
    PaintCounter counter(status);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Waits for the first paint and then lets any late expose paints pass. This way the count
    // after the reset reflects only setCaption.
    QTRY_VERIFY(counter.paints > 0);
    QTest::qWait(50);

    counter.paints = 0;
    status->setCaption(set);
    // The caption must read back the new value whether or not a repaint follows.
    QCOMPARE(status->caption(), set);
    if (repaints) {
        QTRY_VERIFY(counter.paints > 0);
    } else {
        // With no repaint expected, a 100 ms window must pass without a single paint.
        QTest::qWait(100);
        QCOMPARE(counter.paints, 0);
    }
}

void SkinControlsTest::controlsDrawInTheWindowFont_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("windowPixelSize"); // 0: the window keeps its font
    // Every kind is checked once with the skin's own window font.
    for (const char *kind : {"SkinGroupBox", "SkinPanel", "SkinButton", "SkinRadioBox", "SkinStatusPanel",
                             "SkinPopupMenu", "bold QLabel"})
        QTest::newRow(kind) << kind << 0;
    // These kinds are checked again after the window font grows to 14 px.
    for (const char *kind : {"SkinButton", "SkinPopupMenu", "bold QLabel"})
        QTest::addRow("%s, window font changed", kind) << kind << 14;
}

// Controls sit in group boxes, whose style sheet rules stop Qt's own handing
// down of fonts; a popup menu is a window of its own.
void SkinControlsTest::controlsDrawInTheWindowFont() {
    QFETCH(QString, kind);
    QFETCH(int, windowPixelSize);
    // The control sits inside a group box, as described above.
    QWidget *group = new SkinGroupBox(QStringLiteral("Farbe:"), m_form->client());
    QWidget *control = nullptr;
    if (kind == "SkinGroupBox")
        control = new SkinGroupBox(QStringLiteral("Farbformat:"), group);
    else if (kind == "SkinPanel")
        control = new SkinPanel(group);
    else if (kind == "SkinButton")
        control = new SkinButton(QStringLiteral("Beenden"), group);
    else if (kind == "SkinRadioBox")
        control = new SkinRadioBox(QStringLiteral("HTML"), 1, group);
    else if (kind == "SkinStatusPanel")
        control = new SkinStatusPanel(group);
    else if (kind == "SkinPopupMenu")
        control = new SkinPopupMenu(group);
    else {
        control = new QLabel(QStringLiteral("Farbe unter Cursor:"), group);
        // The label asks only for bold, so its family and size must still follow the window.
        QFont bold = control->font();
        bold.setBold(true);
        control->setFont(bold);
    }
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Before any change, the skin gives the form Verdana at 11 px.
    QCOMPARE(m_form->font().family(), QStringLiteral("Verdana"));
    QCOMPARE(m_form->font().pixelSize(), 11);
    // The font is changed after show, so the controls must follow a later change and not only the
    // first one.
    if (windowPixelSize) {
        QFont windowFont = m_form->font();
        windowFont.setPixelSize(windowPixelSize);
        m_form->setFont(windowFont);
    }
    // Polishing resolves style sheet and inherited fonts before the font is read.
    control->ensurePolished();

    QCOMPARE(control->font().family(), m_form->font().family());
    QCOMPARE(control->font().pixelSize(), m_form->font().pixelSize());
    // Only the bold label may differ from the window font in weight.
    QCOMPARE(control->font().bold(), kind == "bold QLabel");
    // The controls draw the window's face, a sans-serif one even where Verdana is missing.
    const QString drawn = QFontInfo(m_form->font()).family();
    QCOMPARE(QFontInfo(control->font()).family(), drawn);
#ifdef Q_OS_WIN
    // Every Windows has Tahoma; the minimal platform knows no fonts, the run
    // on the windows platform checks the face.
    if (!QFontDatabase::families().isEmpty())
        QVERIFY2(drawn == QStringLiteral("Verdana") || drawn == QStringLiteral("Tahoma"), qPrintable(drawn));
#endif
}

void SkinControlsTest::groupBoxCaptionColoursComeFromTheSkin() {
    // Has no parent and is never shown with the form, so its caption colours serve as the unstyled
    // baseline.
    const SkinGroupBox unstyled(QStringLiteral("Farbe:"), nullptr);
    auto *group = new SkinGroupBox(QStringLiteral("Farbe:"), m_form->client());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Polishing makes the group box take its caption colours from the skin's style before they are
    // compared.
    group->ensurePolished();
    QCOMPARE_NE(group->captionBackground(), unstyled.captionBackground());
    QCOMPARE_NE(group->captionColor(), unstyled.captionColor());
}

QTEST_MAIN(SkinControlsTest)
#include "skin_controls_test.moc"
