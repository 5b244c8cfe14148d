#pragma once

#include <QColor>
#include <QWidget>

// A horizontal slider for a channel value 0..255. The user moves it only by
// dragging its thumb: a press on the track beside the thumb, keys and the
// mouse wheel leave it alone, and it never takes the focus. Its colours come
// from the skin's style sheet (qproperty-trackColor and so on).
class SkinTrackBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor)
    Q_PROPERTY(QColor thumbColor READ thumbColor WRITE setThumbColor)
    Q_PROPERTY(QColor thumbBorderColor READ thumbBorderColor WRITE setThumbBorderColor)
public:
    static constexpr int MinValue = 0;
    static constexpr int MaxValue = 255;
    static constexpr int ThumbWidth = 11;

    explicit SkinTrackBar(QWidget *parent);

    int Value() const { return m_value; }
    // Clamps to MinValue..MaxValue. A new value is stored, repainted and
    // announced through OnChange before this returns; the same value does
    // nothing.
    void setValue(int value);

    // The thumb's rectangle in widget coordinates.
    QRect thumbRect() const;

    QColor trackColor() const { return m_trackColor; }
    void setTrackColor(const QColor &color);
    QColor thumbColor() const { return m_thumbColor; }
    void setThumbColor(const QColor &color);
    QColor thumbBorderColor() const { return m_thumbBorderColor; }
    void setThumbBorderColor(const QColor &color);

    QSize sizeHint() const override { return {169, 20}; }

signals:
    void OnChange();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int valueAtThumbLeft(int thumbLeft) const;

    int m_value = MinValue;
    // While dragging: where in the thumb it was grabbed; otherwise -1.
    int m_grabOffset = -1;
    QColor m_trackColor{0x80, 0x80, 0x80};
    QColor m_thumbColor{0xD4, 0xD0, 0xC8};
    QColor m_thumbBorderColor{0x40, 0x40, 0x40};
};
