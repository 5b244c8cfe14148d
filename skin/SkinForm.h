#pragma once

#include <QElapsedTimer>
#include <QFlags>
#include <QWidget>

#include <optional>

class QEventLoop;
class QMenu;
class SkinData;
class SkinCaptionBar;

// A frameless top-level window drawn from a skin: a caption bar (icon,
// caption, system-menu, roll-up, minimise and close buttons, drag to move)
// above a client area of a fixed size in which the window's controls live.
// The window's font (Verdana 11 px unless the window sets another) is the
// font of all its controls and popup menus. A control may add bold or italic
// with its own setFont, but its family and size follow the window.
class SkinForm : public QWidget {
    Q_OBJECT
public:
    // The close button is always there; SystemMenu enables the system-menu
    // button (the window icon).
    enum BorderIcon { SystemMenu = 0x1, Minimize = 0x2, RollUp = 0x4 };
    Q_DECLARE_FLAGS(BorderIcons, BorderIcon)

    SkinForm(SkinData *skin, QSize clientSize, BorderIcons icons, QWidget *parent = nullptr);

    // Parent of the window's controls; positions are relative to it.
    QWidget *client() const { return m_client; }
    SkinData *skinData() const { return m_skin; }

    // The popup behind the system-menu button.
    void setSystemMenu(QMenu *menu);

    // Whether closing this window ends the application (the main window).
    void setTerminatesApplication(bool terminates) { m_terminatesApplication = terminates; }

    // The close operation that every close path takes: ends a modal showing;
    // otherwise runs FormClose, then ends the application (main window) or
    // hides the window.
    void Close();
    // Shows the window application-modal and returns when it is closed (or the
    // application ends); the window is hidden, not destroyed. The window
    // manager keeps it above `owner`, the window it was opened from.
    void ShowModal(QWidget *owner = nullptr);
    bool isShowingModal() const { return m_modalLoop != nullptr; }

    // Puts the top-left of the window itself (not of a frame the window
    // manager may draw around it) at `origin`, in global coordinates.
    void placeClient(QPoint origin);

    // Folds the window to its caption bar, or restores it, where it is.
    void toggleRollUp();
    bool isRolledUp() const { return m_rolledUp; }

    // Whether every showing centres the window, not only the first. A window
    // is placed by placeClient() or the user, never by QWidget::move(), whose
    // place Qt would put back at the next showing.
    void setCentredWhenShown(bool centred) { m_centredWhenShown = centred; }

    // Hiding remembers where the user left the window.
    void setVisible(bool visible) override;

protected:
    // The window's OnClose handler.
    virtual void FormClose() {}
    void closeEvent(QCloseEvent *event) override;
    // The first showing, modal or not, centres the window on its screen;
    // later showings keep the position the user left it at, or centre it
    // again (setCentredWhenShown). Every showing keeps Qt's idea of the
    // window's position true to the pointer events.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyStyleSheet();
    void keepSizeOnScreen();
    void fitToContents();
    // Places the window and, for a while, corrects by as much as `reach`
    // where the window manager put it elsewhere.
    void settleAt(QPoint origin, int reach);
    void requestPosition(QPoint origin);
    void rememberPlace();
    // Held maximised or fullscreen by the window manager.
    bool isStretched() const;
    void checkSettled();
    void keepFixedSize();
    void requestFixedSize();

    SkinData *m_skin;
    SkinCaptionBar *m_caption = nullptr;
    QWidget *m_client = nullptr;
    bool m_terminatesApplication = false;
    bool m_rolledUp = false;
    bool m_shownBefore = false;
    bool m_centredWhenShown = false;
    bool m_minimizable;
    // Where the user left the window, the window itself, not a frame around it.
    QPoint m_leftAt;
    // A position we asked for until the window manager has put the window
    // there (see settleAt).
    struct Settling {
        bool active = false;
        QPoint target;
        QPoint request;
        int reach = 0;
        int corrections = 0;
        QElapsedTimer clock;
        std::optional<QPoint> firstSeen; // where the window was at the first look
    } m_settling;
    // The size and states a window manager gave the window against its fixed
    // size, once we have asked for the fixed size back, and whether the
    // display still held it maximised or fullscreen when we asked.
    struct Refusal {
        QSize size;
        Qt::WindowStates states;
        bool stretched = false;
        bool operator==(const Refusal &) const = default;
    };
    std::optional<Refusal> m_refusal;
    // Where the window goes back to once the window manager gives the fixed size back.
    QPoint m_returnTo;
    QEventLoop *m_modalLoop = nullptr;
    QObject *m_positionKeeper = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SkinForm::BorderIcons)
