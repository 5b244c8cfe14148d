#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// One skin: a style sheet for the controls plus the colours and metrics of the
// skinned frame, read from a compressed skin kept in the resources
// (":/skins/<name>/skin.ini" and ":/skins/<name>/skin.qss").
class SkinData : public QObject {
    Q_OBJECT
public:
    explicit SkinData(const QString &storedSkin, QObject *parent = nullptr);

    const QString &styleSheet() const { return m_styleSheet; }

    // Frame metrics and colours.
    int captionHeight() const { return m_captionHeight; }
    int borderWidth() const { return m_borderWidth; }
    QColor captionColor() const { return m_captionColor; }
    QColor captionInactiveColor() const { return m_captionInactiveColor; }
    QColor captionTextColor() const { return m_captionTextColor; }
    QColor borderColor() const { return m_borderColor; }
    QColor faceColor() const { return m_faceColor; }

private:
    QString m_styleSheet;
    int m_captionHeight = 22;
    int m_borderWidth = 1;
    QColor m_captionColor;
    QColor m_captionInactiveColor;
    QColor m_captionTextColor;
    QColor m_borderColor;
    QColor m_faceColor;
};
