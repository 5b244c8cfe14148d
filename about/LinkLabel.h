#pragma once

#include <QLabel>

// A blue label that acts as a link: pointing-hand cursor, `clicked` on a left
// click released over it.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString &text, QWidget *parent);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
