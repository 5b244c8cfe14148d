#include "SkinForm.h"

#include "SkinCaptionBar.h"
#include "SkinData.h"
#include "WindowManager.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontInfo>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <limits>

namespace {

// How far a window manager's frame can shift a window from where we asked.
constexpr int kFrameReach = 64;
// How long after our request a window manager may still be putting a window in place.
constexpr int kSettleMs = 3000;

// Qt takes a window's position from the configure events it has handled; when
// the window manager moves the frame without telling, Qt believes the window
// elsewhere (seen at start under openbox: at 0, 0), and a caption drag asks
// the window manager to move from there. Every pointer event carries the truth:
// its screen position less its window position. Enter events are left out:
// Qt makes some of them up from its own idea. Corrected only while no button
// is held, when we might be moving the window ourselves.
class PositionKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress)
            return false;
        const auto *pointer = static_cast<const QSinglePointEvent *>(event);
        if (type == QEvent::MouseMove && pointer->buttons() != Qt::NoButton)
            return false;
        auto *window = static_cast<QWindow *>(watched);
        const QPointF actual = pointer->globalPosition() - pointer->position();
        const QPointF believed = window->position();
        // Logical coordinates of a scaled screen round to within a pixel.
        if (qAbs(actual.x() - believed.x()) > 1 || qAbs(actual.y() - believed.y()) > 1)
            window->setPosition(actual.toPoint()); // answered with the frame's true place
        return false;
    }
};

} // namespace

SkinForm::SkinForm(SkinData *skin, QSize clientSize, BorderIcons icons, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_skin(skin),
      m_minimizable(icons.testFlag(Minimize)) {
    // Where Verdana is missing, a sans-serif face and not the system's serif
    // default: Tahoma, which every Windows and Wine has, else whatever the
    // system takes for sans-serif.
    QFont windowFont;
    windowFont.setFamilies({QStringLiteral("Verdana"), QStringLiteral("Tahoma")});
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(11);
    setFont(windowFont);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/pipetto-32.png"));
    icon.addFile(QStringLiteral(":/icons/pipetto-48.png"));
    setWindowIcon(icon);

    const int border = skin->borderWidth();
    m_caption = new SkinCaptionBar(this, icons);
    m_caption->setGeometry(border, border, clientSize.width(), skin->captionHeight());
    m_client = new QWidget(this);
    m_client->setGeometry(border, border + skin->captionHeight(), clientSize.width(), clientSize.height());
    fitToContents();
    applyStyleSheet();
}

void SkinForm::applyStyleSheet() {
    // Under a style sheet Qt hands no font down to children, so the window's
    // font is handed down by a rule of the sheet itself. A rule carries no
    // style hint: the face the window falls back to is named after its own.
    const QFont &windowFont = font();
    const QString size = windowFont.pixelSize() > 0 ? QStringLiteral("%1px").arg(windowFont.pixelSize())
                                                    : QStringLiteral("%1pt").arg(windowFont.pointSizeF());
    QStringList families = windowFont.families();
    const QString drawn = QFontInfo(windowFont).family();
    if (!families.contains(drawn))
        families.append(drawn);
    const QString sheet =
        m_skin->styleSheet() + QStringLiteral("\nSkinForm * { font-family: \"%1\"; font-size: %2; }\n")
                                   .arg(families.join(QStringLiteral("\", \"")), size);
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}

void SkinForm::setSystemMenu(QMenu *menu) {
    m_caption->setSystemMenu(menu);
}

void SkinForm::Close() {
    if (m_modalLoop) {
        m_modalLoop->exit();
        return;
    }
    FormClose();
    // exit(), not quit(): quit() first asks every window to close, and ours
    // refuse (closeEvent comes back here).
    if (m_terminatesApplication)
        QCoreApplication::exit(0);
    else
        hide();
}

void SkinForm::ShowModal(QWidget *owner) {
    QEventLoop loop;
    m_modalLoop = &loop;
    setWindowModality(Qt::ApplicationModal);
    // Without WM_TRANSIENT_FOR a window manager stacks a modal window like any
    // other, that is beneath an owner that stays on top; Qt sets it for dialogs only.
    if (windowType() != Qt::Dialog)
        setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    winId();
    windowHandle()->setTransientParent(owner ? owner->window()->windowHandle() : nullptr);
    // Not a second button of the program on the taskbar.
    WindowManager::keepOffTaskbar(windowHandle());
    // A focus change is never answered with a request that changes the focus again.
    WindowManager::ignoreFocusOfBlockedWindows();
    show();
    activateWindow();
    loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
    hide();
}

void SkinForm::placeClient(QPoint origin) {
    m_settling.active = false; // the user's move from here on
    requestPosition(origin);
}

void SkinForm::requestPosition(QPoint origin) {
    // QWindow places the window itself, QWidget::move() the frame around it.
    // Qt asks nothing where it believes the window there already, and a
    // window manager may have left it elsewhere: our own request goes out
    // too. Qt's request goes out only while the window is not mapped (Qt
    // maps it where it believes it): once it is, ours alone, as Qt's leaves
    // out the border some window managers draw (xmonad answers every request
    // anew) and would not wait for the window manager's answer.
    QWindow *window = windowHandle();
    if (!window->isVisible())
        window->setPosition(origin);
    if (!WindowManager::requestPosition(window, origin) && window->isVisible())
        window->setPosition(origin);
}

void SkinForm::toggleRollUp() {
    const QPoint at = WindowManager::clientOrigin(windowHandle()).value_or(geometry().topLeft());
    m_rolledUp = !m_rolledUp;
    m_client->setVisible(!m_rolledUp);
    m_caption->setRolledUp(m_rolledUp);
    fitToContents();
    // Qt asks for the new size together with the position it believes in; a
    // window manager that borders the window without a frame takes that as
    // the border's place and shifts the window by the border's width.
    if (isVisible())
        settleAt(at, kFrameReach);
}

void SkinForm::settleAt(QPoint origin, int reach) {
    m_settling = {true, origin, origin, reach, 0, {}, {}};
    m_settling.clock.start();
    requestPosition(origin);
    // Some window managers move the frame without a word to the window (i3
    // when it takes its border off after mapping): look again now and then.
    for (const int delayMs : {250, 1000, 2500, kSettleMs + 1})
        QTimer::singleShot(delayMs, this, &SkinForm::checkSettled);
}

void SkinForm::checkSettled() {
    // Window managers differ in what they take a requested position for: the
    // window itself (as asked), or the frame they put around it (some at
    // mapping only). One look at where the window landed tells the offset,
    // and asking for the target less that offset puts it in place. A few
    // corrections at most, shortly after our request, and only by a frame's
    // reach: a window the user moves must not be pulled back.
    constexpr int kMaxCorrections = 3;
    Settling &settling = m_settling;
    if (!settling.active || !windowHandle() || !windowHandle()->isExposed())
        return;
    if (settling.clock.elapsed() > kSettleMs) {
        settling.active = false;
        rememberPlace();
        return;
    }
    const std::optional<QRect> geometry = WindowManager::clientGeometry(windowHandle());
    const std::optional<QPoint> actual = geometry ? std::optional(geometry->topLeft()) : std::nullopt;
    if (!settling.firstSeen)
        settling.firstSeen = actual;
    // Where the window is tells nothing while our request is unanswered, or
    // while the window manager still holds it at another size or state (on
    // the display, of which Qt learns later).
    if (WindowManager::isPlacing(windowHandle()) || size() != minimumSize() ||
        (geometry && geometry->size() != minimumSize()) || isStretched())
        return;
    const QPoint offset = actual.value_or(settling.target) - settling.target;
    const bool beyondReach = qAbs(offset.x()) > settling.reach || qAbs(offset.y()) > settling.reach;
    if (beyondReach && settling.corrections == 0 && actual == settling.firstSeen) {
        // Farther than a frame, where the window was when it was first seen:
        // the window manager placed it by a rule of its own when it mapped it
        // (herbstluftwm's smart placement). Asked once more, it takes our
        // place. Moved since, someone else moved it: it stays there.
        ++settling.corrections;
        requestPosition(settling.request);
        return;
    }
    if (settling.corrections == kMaxCorrections || beyondReach) {
        settling.active = false;
        rememberPlace();
        return;
    }
    // In place, for now (see settleAt).
    if (offset.isNull()) {
        rememberPlace();
        return;
    }
    ++settling.corrections;
    // A window manager that borders the window frames nothing, and shifts it
    // only where it drew the border after our request: asked again, the
    // request allows for the border.
    settling.request = WindowManager::hasBorder(windowHandle()) ? settling.target : settling.request - offset;
    requestPosition(settling.request);
}

void SkinForm::fitToContents() {
    const int border = m_skin->borderWidth();
    const int clientHeight = m_rolledUp ? 0 : m_client->height();
    setFixedSize(m_client->width() + 2 * border, m_skin->captionHeight() + clientHeight + 2 * border);
}

void SkinForm::closeEvent(QCloseEvent *event) {
    // Closing from outside (window manager, taskbar) takes our own path; Qt
    // must not close the window behind its back.
    event->ignore();
    Close();
}

void SkinForm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The native window is made anew when the window type changes.
    if (!m_positionKeeper)
        m_positionKeeper = new PositionKeeper(this);
    windowHandle()->installEventFilter(m_positionKeeper);
    windowHandle()->installEventFilter(this);
    connect(windowHandle(), &QWindow::screenChanged, this, &SkinForm::keepSizeOnScreen, Qt::UniqueConnection);
    WindowManager::watchStates(windowHandle(), [this] { keepFixedSize(); });
    // Closed from outside while a modal window is open, the main window ends
    // the program all the same.
    if (m_terminatesApplication)
        WindowManager::watchCloseRequests(windowHandle(), [this] { Close(); });
    if (event->spontaneous())
        return; // restored from minimised: the window manager keeps its place
    WindowManager::setFunctions(windowHandle(), m_minimizable);
    if (windowFlags() & Qt::WindowStaysOnTopHint)
        WindowManager::keepAbove(windowHandle());
    const bool centre = !m_shownBefore || m_centredWhenShown;
    m_shownBefore = true;
    const QRect desktop = screen()->geometry();
    settleAt(centre ? QPoint(desktop.x() + std::max(0, (desktop.width() - width()) / 2),
                             desktop.y() + std::max(0, (desktop.height() - height()) / 2))
                    : m_leftAt,
             kFrameReach);
}

void SkinForm::setVisible(bool visible) {
    // Read while the window is still mapped: once it is hidden, some window
    // managers (awesome, fvwm3) leave it where their frame was. Hidden before
    // the window manager had put it in place (the picker making way for a
    // dialog right after its start), its place is where it was going.
    if (!visible && isVisible()) {
        if (m_settling.active && m_settling.clock.elapsed() <= kSettleMs)
            m_leftAt = m_settling.target;
        else
            rememberPlace();
    }
    QWidget::setVisible(visible);
}

void SkinForm::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Spontaneous hiding comes from the window manager (minimised, or an
    // unmapping while it reparents the window).
    if (!event->spontaneous())
        m_settling.active = false;
}

void SkinForm::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    checkSettled();
    // Not where a window manager leaves a hidden window (for some, where its
    // frame was).
    if (isVisible() && !m_settling.active)
        rememberPlace();
}

void SkinForm::rememberPlace() {
    // Not where a window manager put the window while it was maximised or
    // fullscreen against its fixed size, also where Qt has not yet heard of
    // it (fluxbox moves and stretches the window before it sets the state).
    const std::optional<QRect> actual = WindowManager::clientGeometry(windowHandle());
    if (size() == minimumSize() && !isStretched() && (!actual || actual->size() == minimumSize()))
        m_leftAt = actual ? actual->topLeft() : geometry().topLeft();
}

bool SkinForm::isStretched() const {
    // Qt learns of such a state only after the move that comes with it.
    return (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) ||
           WindowManager::isStretched(windowHandle());
}

bool SkinForm::eventFilter(QObject *watched, QEvent *event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        checkSettled();
    return QWidget::eventFilter(watched, event);
}

void SkinForm::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    keepFixedSize();
}

void SkinForm::keepFixedSize() {
    // Some window managers resize, maximise or fullscreen a window of a fixed
    // size all the same. Asked once to give the fixed size back; where one
    // insists, the layout keeps its size and the rest shows the skin's face.
    const Qt::WindowStates forced = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (size() == minimumSize() && !forced) {
        // Given back: to where it was, or was going. The window manager
        // placed it for the state or size it gave, and some take the
        // position Qt sends with a resize for that of the border they draw.
        // Qt learns of a state after the display has it (and takes off at
        // once what it asks off): the settling waits while the display has
        // the window stretched.
        if (m_refusal && !WindowManager::isStretched(windowHandle()))
            settleAt(m_returnTo, std::numeric_limits<int>::max());
        m_refusal.reset();
        return;
    }
    // A size asked for while the display still holds the window maximised or
    // fullscreen can be lost: icewm 3.7 ignores it, and keeps the stretched
    // size once it lets go. So it is asked for again then (watchStates).
    const Refusal refusal{size(), forced, WindowManager::isStretched(windowHandle())};
    if (!isVisible() || m_refusal == refusal)
        return;
    if (!m_refusal)
        m_returnTo = m_settling.active ? m_settling.target : m_leftAt;
    m_refusal = refusal;
    if (forced)
        setWindowState(windowState() & ~forced);
    else
        requestFixedSize();
    settleAt(m_returnTo, std::numeric_limits<int>::max());
}

void SkinForm::requestFixedSize() {
    // Qt's resize carries the place Qt believes in. Where a window manager
    // moved the window as it stretched it, that is the stretched window's
    // corner, and one that handles the request after it has put the window
    // back (fluxbox) moves it there: asked with the place the window goes
    // back to instead. Elsewhere Qt's own request, which herbstluftwm needs
    // to fit its frame to a later size.
    QWindow *window = windowHandle();
    if (window->position() == m_returnTo ||
        !WindowManager::requestGeometry(window, QRect(m_returnTo, minimumSize())))
        window->resize(minimumSize());
}

void SkinForm::keepSizeOnScreen() {
    // Moved to a monitor with another scale factor, the native window keeps its
    // pixels while Qt paints at the new scale: only part of the window shows,
    // or it shows mostly empty. Ask for the window's own size again.
    windowHandle()->resize(size());
}

void SkinForm::paintEvent(QPaintEvent *) {
    // The frame is drawn around the window's own size; a window manager that
    // makes the window larger gets the face colour beyond it.
    QPainter painter(this);
    painter.fillRect(rect(), m_skin->faceColor());
    const int border = m_skin->borderWidth();
    const QRect frame(QPoint(), minimumSize());
    painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), border)), m_skin->borderColor());
    painter.fillRect(QRect(frame.left(), frame.bottom() - border + 1, frame.width(), border),
                     m_skin->borderColor());
    painter.fillRect(QRect(frame.topLeft(), QSize(border, frame.height())), m_skin->borderColor());
    painter.fillRect(QRect(frame.right() - border + 1, frame.top(), border, frame.height()),
                     m_skin->borderColor());
}

void SkinForm::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (!m_caption)
        return; // still being built
    switch (event->type()) {
    case QEvent::FontChange:
        applyStyleSheet();
        break;
    case QEvent::WindowStateChange:
        keepFixedSize();
        break;
    case QEvent::ActivationChange:
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
        m_caption->update();
        break;
    default:
        break;
    }
}
