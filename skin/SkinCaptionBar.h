#pragma once

#include "SkinForm.h"

#include <QAbstractButton>
#include <QPoint>

class QMenu;

// A button of the caption bar. It never takes the focus, so the window's own
// controls keep the tab order to themselves.
class SkinCaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Glyph { WindowIcon, RollUp, RollDown, Minimize, Close };

    SkinCaptionButton(Glyph glyph, const SkinData *skin, QWidget *parent);
    void setGlyph(Glyph glyph);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Glyph m_glyph;
    const SkinData *m_skin;
};

// The caption bar of a SkinForm: the window icon as system-menu button, the
// caption, and the roll-up, minimise and close buttons. Dragging it moves the
// window.
class SkinCaptionBar : public QWidget {
    Q_OBJECT
public:
    SkinCaptionBar(SkinForm *form, SkinForm::BorderIcons icons);

    void setSystemMenu(QMenu *menu) { m_systemMenu = menu; }
    void setRolledUp(bool rolledUp);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void popUpSystemMenu();

    SkinForm *m_form;
    const SkinData *m_skin;
    SkinCaptionButton *m_systemMenuButton;
    SkinCaptionButton *m_rollUpButton = nullptr;
    SkinCaptionButton *m_minimizeButton = nullptr;
    SkinCaptionButton *m_closeButton;
    QMenu *m_systemMenu = nullptr;
    bool m_dragging = false;
    QPoint m_dragStart;  // the pointer at the press
    QPoint m_dragOrigin; // the client's top-left at the press
};
