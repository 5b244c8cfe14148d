/*
 * Checks SkinForm against the metrics of a skin: the frame's size around a client of a given size,
 * where each caption button sits, rolling up, minimising, the three ways to close it, modal
 * showing, centring, dragging by the caption, a fixed size, the owner of a modal window,
 * correcting the believed position from pointer events, and the system menu. Each test builds its
 * own form, mostly over the shared m_skin, and shows it before measuring. Tests that need the
 * application's loop run their body inside runApplicationLoop, whose watchdog turns a hang into
 * exit status 99. Rows that depend on real window placement skip on the minimal platform.
 */
#include "SkinData.h"
#include "SkinForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Replaces FormClose with a counter and does not call the base version, so a test can tell which
// close paths reach FormClose and how often.
class CountingForm : public SkinForm {
public:
    using SkinForm::SkinForm;
    int formCloseCalls = 0;

protected:
    void FormClose() override { ++formCloseCalls; }
};

// Searches every descendant of the form by object name. It returns null when the form made no
// button of that name, which frameGeometry compares with the BorderIcons flags.
QAbstractButton *captionButton(const SkinForm &form, const char *name) {
    return form.findChild<QAbstractButton *>(QLatin1String(name));
}

// Maps the widget's origin up through its parents into the form's own pixels and keeps its size,
// so results include the border and caption offset.
QRect geometryInForm(const QWidget *widget, const SkinForm &form) {
    return QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size());
}

// Where a caption button must be by the rules written in skin.ini; place 0 is
// the close button, 1 its left neighbour, and so on.
QRect expectedRightButton(const SkinData &skin, QSize clientSize, int place) {
    // Worked example with, say, border 4, caption 20, button 16, margin 2, spacing 1 and a client
    // 200 wide: top = 4 + (20 - 16) / 2 = 6, place 0 left = 4 + 200 - 2 - 16 = 186, and place 1
    // left = 186 - (16 + 1) = 169.
    const int size = skin.buttonSize();
    const int top = skin.borderWidth() + (skin.captionHeight() - size) / 2;
    const int left = skin.borderWidth() + clientSize.width() - skin.buttonMargin() - size -
                     place * (size + skin.buttonSpacing());
    return QRect(left, top, size, size);
}

// Runs the application's loop until `body` (started from inside it) ends it,
// with a watchdog that ends it with status 99.
int runApplicationLoop(const std::function<void()> &body) {
    // Queued with zero delay, so the body runs only after exec has started the loop, and its own
    // QCoreApplication::exit sets the status that exec returns.
    QTimer::singleShot(0, body);
    // If the body never ends the loop, the watchdog ends it with 99 after five seconds, which the
    // caller's status comparison reports as a failure instead of a hang. The timer lives on the
    // stack, so it stops when the function returns.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    return QApplication::exec();
}

enum class Kind { Modal, Main, Other };
enum class Trigger { CloseOperation, CloseEvent, CloseButton };

// Covers the three routes to closing: SkinForm's own Close(), QWidget::close() which sends a close
// event, and a real click on the caption's close button.
void closeBy(Trigger trigger, CountingForm &form) {
    switch (trigger) {
    case Trigger::CloseOperation:
        form.Close();
        break;
    case Trigger::CloseEvent:
        form.close();
        break;
    case Trigger::CloseButton:
        QTest::mouseClick(captionButton(form, "closeButton"), Qt::LeftButton);
        break;
    }
}

} // namespace

// Registering these types lets QTest data columns and QFETCH carry them.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(SkinForm::BorderIcons)
Q_DECLARE_METATYPE(Trigger)

// The minimal platform (the display-less one of Qt for MinGW) places no windows.
static bool platformPlacesWindows() {
    return QGuiApplication::platformName() != QLatin1String("minimal");
}

class SkinFormTest : public QObject {
    Q_OBJECT
private slots:
    void frameGeometry_data();
    void frameGeometry();
    void rollUpAndRestore_data();
    void rollUpAndRestore();
    void minimiseButton();
    void close_data();
    void close();
    void modalShowingEndsWithTheApplication();
    void showModalCentresTheFirstOrEveryTime_data();
    void showModalCentresTheFirstOrEveryTime();
    void draggingTheCaptionMovesTheWindow();
    void fixedSizeIsAskedBack();
    void showModalIsADialogOfItsOwner();
    void pointerEventsSetTheBelievedPositionRight_data();
    void pointerEventsSetTheBelievedPositionRight();
    void systemMenuButton_data();
    void systemMenuButton();

private:
    // Shared skin for every test that does not take its skin from a data row.
    SkinData m_skin{QStringLiteral("pipetto")};
};

void SkinFormTest::frameGeometry_data() {
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<SkinForm::BorderIcons>("icons");
    // Holds all three optional flags. The system-menu button exists without its flag too; the flag
    // only enables it.
    const auto all = SkinForm::SystemMenu | SkinForm::Minimize | SkinForm::RollUp;
    QTest::newRow("picker") << "pipetto" << QSize(395, 407) << all;
    QTest::newRow("generator") << "pipetto" << QSize(567, 189) << SkinForm::BorderIcons(SkinForm::SystemMenu);
    QTest::newRow("about") << "pipetto" << QSize(239, 336) << SkinForm::BorderIcons(SkinForm::SystemMenu);
    QTest::newRow("minimise, no roll-up")
        << "pipetto" << QSize(200, 100) << (SkinForm::SystemMenu | SkinForm::Minimize);
    // Uses a second skin whose metrics differ from pipetto's, so the formulas are checked against
    // more than one set of values.
    QTest::newRow("roll-up, no minimise, no system menu")
        << "test-odd" << QSize(200, 100) << SkinForm::BorderIcons(SkinForm::RollUp);
    QTest::newRow("test skin, all buttons") << "test-odd" << QSize(395, 407) << all;
}

void SkinFormTest::frameGeometry() {
    QFETCH(QString, skin);
    QFETCH(QSize, clientSize);
    QFETCH(SkinForm::BorderIcons, icons);
    SkinData data(skin);
    SkinForm form(&data, clientSize, icons);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const int border = data.borderWidth();
    // Frame size is the client plus a border on every side plus the caption. With a 395 x 407
    // client, border b and caption c, that is 395 + 2b wide and 407 + c + 2b high.
    QCOMPARE(form.size(),
             QSize(clientSize.width() + 2 * border, clientSize.height() + data.captionHeight() + 2 * border));
    QCOMPARE(geometryInForm(form.client(), form),
             QRect(QPoint(border, border + data.captionHeight()), clientSize));

    QAbstractButton *close = captionButton(form, "closeButton");
    QAbstractButton *minimize = captionButton(form, "minimizeButton");
    QAbstractButton *rollUp = captionButton(form, "rollUpButton");
    QVERIFY(close);
    QCOMPARE(minimize != nullptr, icons.testFlag(SkinForm::Minimize));
    QCOMPARE(rollUp != nullptr, icons.testFlag(SkinForm::RollUp));
    // place advances only for buttons that exist, so without a minimise button the roll-up button
    // takes place 1, right next to close.
    int place = 0;
    for (QAbstractButton *button : {close, minimize, rollUp}) {
        if (!button)
            continue;
        QVERIFY(button->isVisible());
        QCOMPARE(geometryInForm(button, form), expectedRightButton(data, clientSize, place++));
        // Caption buttons must not take keyboard focus away from the client.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }

    QAbstractButton *systemMenu = captionButton(form, "systemMenuButton");
    QVERIFY(systemMenu);
    const QRect closeRect = expectedRightButton(data, clientSize, 0);
    // The system-menu button sits buttonMargin in from the left border and shares the close
    // button's top and size.
    QCOMPARE(geometryInForm(systemMenu, form),
             QRect(QPoint(border + data.buttonMargin(), closeRect.top()), closeRect.size()));
    QCOMPARE(systemMenu->isEnabled(), icons.testFlag(SkinForm::SystemMenu));
}

void SkinFormTest::rollUpAndRestore_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("roll-up button") << true;
    QTest::newRow("toggleRollUp") << false;
}

void SkinFormTest::rollUpAndRestore() {
    QFETCH(bool, byButton);
    const QSize clientSize(395, 407);
    SkinForm form(&m_skin, clientSize, SkinForm::SystemMenu | SkinForm::Minimize | SkinForm::RollUp);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Remembered so the second toggle can be checked to restore exactly this size.
    const QSize unrolled = form.size();
    QAbstractButton *rollUp = captionButton(form, "rollUpButton");
    const QRect rollUpRect = geometryInForm(rollUp, form);
    const auto toggle = [&] {
        if (byButton)
            QTest::mouseClick(rollUp, Qt::LeftButton);
        else
            form.toggleRollUp();
    };

    toggle();
    QVERIFY(form.isRolledUp());
    // Rolled up, only the frame and caption remain: the height becomes captionHeight + 2 *
    // borderWidth and the width does not change.
    QCOMPARE(form.size(), QSize(unrolled.width(), m_skin.captionHeight() + 2 * m_skin.borderWidth()));
    QVERIFY(!form.client()->isVisible());
    // The hidden client keeps its size, which is what lets the restore bring back the unrolled
    // size.
    QCOMPARE(form.client()->size(), clientSize);
    // The roll-up button must not move when the height changes, so a second click lands on it
    // again.
    QCOMPARE(geometryInForm(rollUp, form), rollUpRect);

    toggle();
    QVERIFY(!form.isRolledUp());
    QCOMPARE(form.size(), unrolled);
    QVERIFY(form.client()->isVisible());
    QCOMPARE(form.client()->size(), clientSize);
}

void SkinFormTest::minimiseButton() {
    SkinForm form(&m_skin, QSize(200, 100), SkinForm::SystemMenu | SkinForm::Minimize);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.isMinimized());
    QTest::mouseClick(captionButton(form, "minimizeButton"), Qt::LeftButton);
    // Minimising goes through the window system and arrives later, hence the retrying check.
    QTRY_VERIFY(form.isMinimized());
}

void SkinFormTest::close_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Trigger>("trigger");
    // Nine rows in all: each window kind with each trigger.
    const std::pair<const char *, Kind> kinds[] = {
        {"modal", Kind::Modal}, {"main window", Kind::Main}, {"other window", Kind::Other}};
    const std::pair<const char *, Trigger> triggers[] = {{"Close()", Trigger::CloseOperation},
                                                         {"close event", Trigger::CloseEvent},
                                                         {"close button", Trigger::CloseButton}};
    for (const auto &[kindName, kind] : kinds)
        for (const auto &[triggerName, trigger] : triggers)
            QTest::addRow("%s, %s", kindName, triggerName) << kind << trigger;
}

void SkinFormTest::close() {
    QFETCH(Kind, kind);
    QFETCH(Trigger, trigger);
    CountingForm form(&m_skin, QSize(200, 100), SkinForm::SystemMenu);

    switch (kind) {
    // A plain second top-level window is shown before the modal one and stays open while it
    // closes.
    case Kind::Modal: {
        QWidget other;
        other.show();
        bool modalWhileShown = false;
        bool returned = false;
        // The body runs in the application's loop; ShowModal then runs its own nested loop, and
        // returning from it is followed by exit(0).
        const int status = runApplicationLoop([&] {
            // This zero-delay timer fires only once ShowModal's nested loop is running, so it sees
            // the form as the active modal widget and then closes it from inside that loop.
            QTimer::singleShot(0, [&] {
                modalWhileShown =
                    form.isShowingModal() && form.isVisible() && QApplication::activeModalWidget() == &form;
                closeBy(trigger, form);
            });
            form.ShowModal();
            returned = true;
            QCoreApplication::exit(0);
        });
        // Status 0 comes from the body's own exit after ShowModal returns, not from the watchdog's
        // 99.
        QCOMPARE(status, 0);
        QVERIFY(modalWhileShown);
        QVERIFY(returned);
        QVERIFY(!form.isShowingModal());
        QVERIFY(!form.isVisible());
        // Closing a modal showing, by any trigger, must end the showing without calling FormClose.
        QCOMPARE(form.formCloseCalls, 0);
        break;
    }
    case Kind::Main: {
        // A form that ends the application on closing: the loop must end with status 0 and
        // FormClose must run exactly once.
        form.setTerminatesApplication(true);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const int status = runApplicationLoop([&] { closeBy(trigger, form); });
        QCOMPARE(status, 0);
        QCOMPARE(form.formCloseCalls, 1);
        // The form is expected to stay visible after the loop ends.
        QVERIFY(form.isVisible());
        break;
    }
    case Kind::Other:
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        closeBy(trigger, form);
        // An ordinary window runs FormClose once and is hidden.
        QCOMPARE(form.formCloseCalls, 1);
        QVERIFY(!form.isVisible());
        break;
    }
}

void SkinFormTest::modalShowingEndsWithTheApplication() {
    CountingForm form(&m_skin, QSize(200, 100), SkinForm::SystemMenu);
    bool returned = false;
    const int status = runApplicationLoop([&] {
        // The application's exit is asked for while ShowModal's nested loop runs. ShowModal must
        // still return, the outer exec must get status 7, and the form must be hidden without
        // FormClose.
        QTimer::singleShot(20, [] { QCoreApplication::exit(7); });
        form.ShowModal();
        returned = true;
    });
    QCOMPARE(status, 7);
    QVERIFY(returned);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.formCloseCalls, 0);
}

void SkinFormTest::showModalCentresTheFirstOrEveryTime_data() {
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<bool>("centredWhenShown");
    QTest::newRow("generator") << QSize(567, 189) << false;
    QTest::newRow("odd sizes") << QSize(238, 335) << false;
    QTest::newRow("larger than the screen") << QSize(4000, 3000) << false;
    QTest::newRow("About, centred at every showing") << QSize(239, 336) << true;
}

void SkinFormTest::showModalCentresTheFirstOrEveryTime() {
    QFETCH(QSize, clientSize);
    QFETCH(bool, centredWhenShown);
    // Rows that check the window kept where it was moved need real placement; the centred row does
    // not.
    if (!centredWhenShown && !platformPlacesWindows())
        QSKIP("the minimal platform does not keep a window where it was moved");
    SkinForm form(&m_skin, clientSize, SkinForm::SystemMenu);
    form.setCentredWhenShown(centredWhenShown);
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    // Centring clamps at the screen's edge. On a 1920 x 1080 screen, a form 4010 wide gives max(0,
    // (1920 - 4010) / 2) = 0, so it sits at the screen's left edge.
    const QPoint centred(desktop.x() + std::max(0, (desktop.width() - form.width()) / 2),
                         desktop.y() + std::max(0, (desktop.height() - form.height()) / 2));
    // An arbitrary spot clearly away from the centre.
    const QPoint movedTo = desktop.topLeft() + QPoint(13, 17);

    QPoint firstShown;
    // Runs inside the first ShowModal's loop: records where the first showing put the form, then
    // moves it as a caption drag would.
    QTimer::singleShot(0, [&] {
        firstShown = form.pos();
        form.placeClient(movedTo); // as a caption drag does
        // Close is queued behind placeClient, so the move happens first and then this ends the
        // first showing.
        QTimer::singleShot(0, &form, &SkinForm::Close);
    });
    form.ShowModal();
    QCOMPARE(firstShown, centred);

    // The window system reports the place asked for at showing a little later.
    const QPoint expected = centredWhenShown ? centred : movedTo;
    QPoint secondShown;
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([&] { return form.pos() == expected; });
        secondShown = form.pos();
        form.Close();
    });
    form.ShowModal();
    QCOMPARE(secondShown, expected);
}

void SkinFormTest::draggingTheCaptionMovesTheWindow() {
    if (!platformPlacesWindows())
        QSKIP("the minimal platform does not keep a window where it was moved");
    SkinForm form(&m_skin, QSize(300, 200), SkinForm::SystemMenu | SkinForm::Minimize | SkinForm::RollUp);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.move(100, 120);
    // Moving goes through the window system, so the position is polled until it arrives.
    QTRY_COMPARE(form.pos(), QPoint(100, 120));

    // Between the system-menu button and the caption buttons on the right.
    QWidget *captionBar = captionButton(form, "closeButton")->parentWidget();
    // The middle of the caption bar has no child there, so the press reaches the bar itself, which
    // does the dragging.
    const QPoint grip(captionBar->width() / 2, captionBar->height() / 2);
    QCOMPARE(captionBar->childAt(grip), nullptr);
    QTest::mousePress(captionBar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(captionBar, grip + QPoint(30, 15));
    QTest::mouseRelease(captionBar, Qt::LeftButton, {}, grip + QPoint(30, 15));
    // Dragging by (30, 15) from (100, 120) must leave the window at (130, 135).
    QTRY_COMPARE(form.pos(), QPoint(130, 135));
}

void SkinFormTest::fixedSizeIsAskedBack() {
    // As a window manager resizes a window of a fixed size all the same.
    SkinForm form(&m_skin, QSize(300, 200), SkinForm::SystemMenu);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize fixed = form.size();
    // Resizes the native window directly, around the widget; the form must return to its fixed
    // size.
    form.windowHandle()->resize(600, 500);
    QTRY_COMPARE(form.size(), fixed);
}

void SkinFormTest::showModalIsADialogOfItsOwner() {
    // Window managers keep a dialog above the window it is transient for, also
    // when that window stays on top of all others.
    SkinForm owner(&m_skin, QSize(300, 200), SkinForm::SystemMenu);
    owner.setWindowFlag(Qt::WindowStaysOnTopHint);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    SkinForm form(&m_skin, QSize(200, 100), SkinForm::SystemMenu);
    Qt::WindowType type = Qt::Widget;
    const QWindow *transientParent = nullptr;
    // Read from inside ShowModal, while the form is shown as a modal window.
    QTimer::singleShot(0, [&] {
        type = form.windowType();
        transientParent = form.windowHandle()->transientParent();
        form.Close();
    });
    form.ShowModal(&owner);
    // A modal showing with an owner becomes a dialog transient for the owner's native window.
    QCOMPARE(type, Qt::Dialog);
    QCOMPARE(transientParent, owner.windowHandle());
}

void SkinFormTest::pointerEventsSetTheBelievedPositionRight_data() {
    QTest::addColumn<QEvent::Type>("type");
    QTest::addColumn<Qt::MouseButtons>("buttons");
    QTest::addColumn<bool>("corrected");
    QTest::newRow("move") << QEvent::MouseMove << Qt::MouseButtons() << true;
    QTest::newRow("press") << QEvent::MouseButtonPress << Qt::MouseButtons(Qt::LeftButton) << true;
    // While a button is held we may be moving the window ourselves.
    QTest::newRow("move with a button held")
        << QEvent::MouseMove << Qt::MouseButtons(Qt::LeftButton) << false;
}

void SkinFormTest::pointerEventsSetTheBelievedPositionRight() {
    // Qt believes the window at (100, 120); the pointer event says it is at (300, 200).
    QFETCH(QEvent::Type, type);
    QFETCH(Qt::MouseButtons, buttons);
    QFETCH(bool, corrected);
    if (QGuiApplication::platformName() == QLatin1String("minimal"))
        QSKIP("the minimal platform (Qt for MinGW's display-less one) reports no window moves back");
    SkinForm form(&m_skin, QSize(300, 200), SkinForm::SystemMenu);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.move(100, 120);
    QTRY_COMPARE(form.pos(), QPoint(100, 120));
    const QPointF local(150, 10);
    // Local (150, 10) with global (450, 210) implies the window's origin at (300, 200), while Qt
    // still believes (100, 120). Press events carry the left button as their cause; move events
    // carry none.
    QMouseEvent event(type, local, local + QPointF(300, 200),
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, buttons, {});
    // Sent to the QWindow, where pointer events arrive from the platform, not to the widget.
    QCoreApplication::sendEvent(form.windowHandle(), &event);
    if (corrected) {
        QTRY_COMPARE(form.pos(), QPoint(300, 200));
    } else {
        // Nothing is polled here: the events are processed once and the believed position must
        // still be (100, 120).
        QCoreApplication::processEvents();
        QCOMPARE(form.pos(), QPoint(100, 120));
    }
}

void SkinFormTest::systemMenuButton_data() {
    QTest::addColumn<SkinForm::BorderIcons>("icons");
    QTest::addColumn<bool>("popsUp");
    QTest::newRow("with system menu") << SkinForm::BorderIcons(SkinForm::SystemMenu) << true;
    // Minimize alone leaves the system-menu button disabled, so the click must open nothing.
    QTest::newRow("without system menu") << SkinForm::BorderIcons(SkinForm::Minimize) << false;
}

void SkinFormTest::systemMenuButton() {
    QFETCH(SkinForm::BorderIcons, icons);
    QFETCH(bool, popsUp);
    SkinForm form(&m_skin, QSize(300, 200), icons);
    // Parented to the form, so it is deleted with the form.
    QMenu *menu = new QMenu(&form);
    menu->addAction(QStringLiteral("Schliessen"));
    form.setSystemMenu(menu);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(captionButton(form, "systemMenuButton"), Qt::LeftButton);
    if (!popsUp) {
        // A short wait gives a wrongly opened menu time to show before the check.
        QTest::qWait(50);
        QVERIFY(!menu->isVisible());
        return;
    }
    QTRY_VERIFY(menu->isVisible());
    // It drops down from the bottom of the caption bar.
    QCOMPARE(menu->pos().y(), form.mapToGlobal(QPoint(0, m_skin.borderWidth() + m_skin.captionHeight())).y());
    menu->hide();
}

QTEST_MAIN(SkinFormTest)
#include "skin_form_test.moc"
