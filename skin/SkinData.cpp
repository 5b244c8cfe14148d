/*
 * Loads a stored skin from the resources: its style sheet text from skin.qss, and its frame
 * metrics and colours from skin.ini. A missing style sheet gives a warning and leaves the style
 * sheet empty. A metric missing from the ini file keeps the member's own initial value, but
 * colours have no fallback.
 */
#include "SkinData.h"

#include <QFile>
#include <QSettings>

SkinData::SkinData(const QString &storedSkin, QObject *parent) : QObject(parent) {
    // A skin named "classic" is read from ":/skins/classic/".
    const QString folder = QStringLiteral(":/skins/%1/").arg(storedSkin);

    QFile styleSheet(folder + QStringLiteral("skin.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        m_styleSheet = QString::fromUtf8(styleSheet.readAll());
    else
        qWarning("No stored skin named \"%s\"", qPrintable(storedSkin));

    const QSettings ini(folder + QStringLiteral("skin.ini"), QSettings::IniFormat);
    const auto metric = [&ini](const char *key, int fallback) {
        // "BorderWidth" is read as key BorderWidth of the [Frame] group, and the value the member
        // already holds is the fallback.
        return ini.value(QLatin1String("Frame/") + QLatin1String(key), fallback).toInt();
    };
    const auto color = [&ini](const char *key) {
        // Colour values are in the text form that QColor::fromString accepts, such as "#rrggbb".
        return QColor::fromString(ini.value(QLatin1String("Colors/") + QLatin1String(key)).toString());
    };
    m_borderWidth = metric("BorderWidth", m_borderWidth);
    m_captionHeight = metric("CaptionHeight", m_captionHeight);
    m_buttonSize = metric("ButtonSize", m_buttonSize);
    m_buttonSpacing = metric("ButtonSpacing", m_buttonSpacing);
    m_buttonMargin = metric("ButtonMargin", m_buttonMargin);
    m_faceColor = color("Face");
    m_borderColor = color("Border");
    m_captionColor = color("Caption");
    m_captionInactiveColor = color("CaptionInactive");
    m_captionTextColor = color("CaptionText");
    m_captionInactiveTextColor = color("CaptionInactiveText");
    m_buttonHoverColor = color("ButtonHover");
    m_buttonPressedColor = color("ButtonPressed");
    m_closeHoverColor = color("CloseHover");
}
