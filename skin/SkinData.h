#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// One skin: a style sheet for the controls plus the colours and metrics of the
// skinned frame, read from a compressed skin kept in the resources
// (":/skins/<name>/skin.ini" and ":/skins/<name>/skin.qss"). A SkinForm applies
// the style sheet to its window; a control drawn from another skin gets that
// skin's style sheet set on itself.
class SkinData : public QObject {
    Q_OBJECT
public:
    explicit SkinData(const QString &storedSkin, QObject *parent = nullptr);

    const QString &styleSheet() const { return m_styleSheet; }

    // Frame metrics and colours; skin.ini explains how the metrics place the
    // frame's parts.
    int captionHeight() const { return m_captionHeight; }
    int borderWidth() const { return m_borderWidth; }
    int buttonSize() const { return m_buttonSize; }
    int buttonSpacing() const { return m_buttonSpacing; }
    int buttonMargin() const { return m_buttonMargin; }
    QColor captionColor() const { return m_captionColor; }
    QColor captionInactiveColor() const { return m_captionInactiveColor; }
    QColor captionTextColor() const { return m_captionTextColor; }
    QColor captionInactiveTextColor() const { return m_captionInactiveTextColor; }
    QColor borderColor() const { return m_borderColor; }
    QColor faceColor() const { return m_faceColor; }
    // Backgrounds of the caption bar's buttons under the mouse and held down;
    // the close button has its own colour under the mouse.
    QColor buttonHoverColor() const { return m_buttonHoverColor; }
    QColor buttonPressedColor() const { return m_buttonPressedColor; }
    QColor closeHoverColor() const { return m_closeHoverColor; }

private:
    QString m_styleSheet;
    int m_captionHeight = 22;
    int m_borderWidth = 1;
    int m_buttonSize = 16;
    int m_buttonSpacing = 2;
    int m_buttonMargin = 3;
    QColor m_captionColor;
    QColor m_captionInactiveColor;
    QColor m_captionTextColor;
    QColor m_captionInactiveTextColor;
    QColor m_borderColor;
    QColor m_faceColor;
    QColor m_buttonHoverColor;
    QColor m_buttonPressedColor;
    QColor m_closeHoverColor;
};
