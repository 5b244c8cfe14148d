#pragma once

// Skinned controls. Each takes its look from the style sheet of the window's
// skin (selectors by class name) and its font from the window.

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

// A group with a caption at the top; children are placed relative to its
// top-left corner. The caption band's colours come from the style sheet
// (qproperty-captionBackground, qproperty-captionColor).
class SkinGroupBox : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QColor captionBackground READ captionBackground WRITE setCaptionBackground)
    Q_PROPERTY(QColor captionColor READ captionColor WRITE setCaptionColor)
public:
    SkinGroupBox(const QString &caption, QWidget *parent);
    QString caption() const { return m_caption; }

    QColor captionBackground() const { return m_captionBackground; }
    void setCaptionBackground(const QColor &color);
    QColor captionColor() const { return m_captionColor; }
    void setCaptionColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    QColor m_captionBackground = Qt::transparent;
    QColor m_captionColor = Qt::black;
};

// A framed panel without caption.
class SkinPanel : public QFrame {
    Q_OBJECT
public:
    explicit SkinPanel(QWidget *parent);
};

class SkinButton : public QPushButton {
    Q_OBJECT
public:
    SkinButton(const QString &caption, QWidget *parent);
};

// A radio box that never takes the focus. Checking it unchecks every sibling
// with the same group index; clicking the checked box leaves it checked.
class SkinRadioBox : public QRadioButton {
    Q_OBJECT
public:
    SkinRadioBox(const QString &caption, int groupIndex, QWidget *parent);
    int groupIndex() const { return m_groupIndex; }

protected:
    void nextCheckState() override;

private:
    void uncheckGroupSiblings();

    int m_groupIndex;
};

// One line of status text. Setting the text it already shows does nothing.
class SkinStatusPanel : public QFrame {
    Q_OBJECT
public:
    explicit SkinStatusPanel(QWidget *parent);
    const QString &caption() const { return m_caption; }
    void setCaption(const QString &caption);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
};

class SkinPopupMenu : public QMenu {
    Q_OBJECT
public:
    explicit SkinPopupMenu(QWidget *parent);
};

// Labels stay transparent and size themselves to their text, so that a wider
// substitute font never clips them.
void ArrangeLabel(QLabel *label, QPoint position, bool bold, const QColor &color);
template <typename Label>
Label *PlaceLabel(Label *label, QPoint position, bool bold = false, const QColor &color = {}) {
    ArrangeLabel(label, position, bold, color);
    return label;
}
void SetLabelText(QLabel *label, const QString &text);
