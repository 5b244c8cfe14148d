#pragma once

#include "Notation.h"

#include <QFrame>

// A plain panel filled with a TColor (system colour references resolved),
// drawn with a raised outer and a lowered inner bevel.
class ColorPanel : public QFrame {
    Q_OBJECT
public:
    ColorPanel(TColor color, SystemColorLookup systemColors, QWidget *parent);
    TColor Color() const { return m_color; }
    void setColor(TColor color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TColor m_color;
    SystemColorLookup m_systemColors;
};
