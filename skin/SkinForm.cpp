#include "SkinForm.h"

#include "SkinCaptionBar.h"
#include "SkinData.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontInfo>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace {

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
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_skin(skin) {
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
    show();
    activateWindow();
    loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
    hide();
}

void SkinForm::toggleRollUp() {
    m_rolledUp = !m_rolledUp;
    m_client->setVisible(!m_rolledUp);
    m_caption->setRolledUp(m_rolledUp);
    fitToContents();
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
    connect(windowHandle(), &QWindow::screenChanged, this, &SkinForm::keepSizeOnScreen, Qt::UniqueConnection);
    if (m_shownBefore)
        return;
    m_shownBefore = true;
    const QRect desktop = screen()->geometry();
    move(desktop.x() + std::max(0, (desktop.width() - width()) / 2),
         desktop.y() + std::max(0, (desktop.height() - height()) / 2));
}

void SkinForm::keepSizeOnScreen() {
    // Moved to a monitor with another scale factor, the native window keeps its
    // pixels while Qt paints at the new scale: only part of the window shows,
    // or it shows mostly empty. Ask for the window's own size again.
    windowHandle()->resize(size());
}

void SkinForm::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), m_skin->borderColor());
    const int border = m_skin->borderWidth();
    painter.fillRect(rect().adjusted(border, border, -border, -border), m_skin->faceColor());
}

void SkinForm::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (!m_caption)
        return; // still being built
    switch (event->type()) {
    case QEvent::FontChange:
        applyStyleSheet();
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
