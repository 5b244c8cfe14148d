#pragma once

#include <QSlider>

// A horizontal slider for a channel value 0..255, drawn from the skin's style
// sheet. The user moves it only by dragging its thumb: a press on the track
// beside the thumb, keys and the mouse wheel leave it alone, and it never
// takes the focus.
class SkinTrackBar : public QSlider {
    Q_OBJECT
public:
    static constexpr int MinValue = 0;
    static constexpr int MaxValue = 255;

    explicit SkinTrackBar(QWidget *parent);

    // The thumb's rectangle in widget coordinates.
    QRect thumbRect() const;

signals:
    // Follows every change of the value, whether the user dragged the thumb
    // or code called setValue (which clamps, and does nothing for the value
    // already held), before setValue returns.
    void OnChange();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
};
