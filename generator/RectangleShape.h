#pragma once

#include <QColor>
#include <QWidget>

// A filled rectangle with a one-pixel black outline.
class RectangleShape : public QWidget {
    Q_OBJECT
public:
    explicit RectangleShape(QWidget *parent) : QWidget(parent) {}

    QColor brushColor() const { return m_brushColor; }
    void setBrushColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_brushColor = Qt::white;
};
