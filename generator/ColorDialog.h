#pragma once

#include "Notation.h"

#include <QRgb>

#include <array>

class QWidget;

// The colour dialog behind "Farbe aus Palette". It remembers the colour last
// confirmed in it, black until then.
class ColorDialog {
public:
    virtual ~ColorDialog() = default;

    // Shows the dialog preset to Color(). On confirmation stores the chosen
    // colour in Color() and returns true; on cancel returns false and changes
    // nothing.
    virtual bool Execute() = 0;

    TColor Color() const { return m_color; }

protected:
    void setColor(TColor color) { m_color = color; }

private:
    TColor m_color = 0;
};

// The toolkit's colour dialog in its basic form. Its custom colours last as
// long as this object; the program keeps Qt from storing them in the user's
// settings (KeepNoToolkitSettings; on Windows, where they are the registry,
// Qt's key is put back as it was after each use).
class SystemColorDialog : public ColorDialog {
public:
    static constexpr int CustomColorCount = 16;

    explicit SystemColorDialog(QWidget *owner) : m_owner(owner) { m_customColors.fill(qRgb(255, 255, 255)); }

    bool Execute() override;

    const std::array<QRgb, CustomColorCount> &customColors() const { return m_customColors; }

private:
    QWidget *m_owner;
    std::array<QRgb, CustomColorCount> m_customColors;
};
