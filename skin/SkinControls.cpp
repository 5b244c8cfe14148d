/*
 * Implements the skinned controls. The group box paints a caption band and the status panel a line
 * of text, each over the frame its base class draws first, and their setters repaint. Radio boxes
 * form groups by index among the direct children of one parent. The label helpers set a label's
 * font, colour and position, then size it to its text.
 */
#include "SkinControls.h"

#include <QPainter>

SkinGroupBox::SkinGroupBox(const QString &caption, QWidget *parent) : QFrame(parent), m_caption(caption) {}

void SkinGroupBox::setCaptionBackground(const QColor &color) {
    m_captionBackground = color;
    update();
}

void SkinGroupBox::setCaptionColor(const QColor &color) {
    m_captionColor = color;
    update();
}

void SkinGroupBox::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect contents = contentsRect();
    // The band is the font's height plus 6, so a 14-pixel font gives a band 20 high.
    const QRect band(contents.topLeft(), QSize(contents.width(), fontMetrics().height() + 6));
    painter.fillRect(band, m_captionBackground);
    painter.setPen(m_captionColor);
    // The text is inset 6 on each side, so it is elided to the band's width less 12.
    painter.drawText(band.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(m_caption, Qt::ElideRight, band.width() - 12));
}

SkinPanel::SkinPanel(QWidget *parent) : QFrame(parent) {}

SkinButton::SkinButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent) {}

SkinRadioBox::SkinRadioBox(const QString &caption, int groupIndex, QWidget *parent)
    : QRadioButton(caption, parent), m_groupIndex(groupIndex) {
    // The group is ours: Qt's exclusivity would take in every radio button of
    // the parent, whatever its group index.
    setAutoExclusive(false);
    setFocusPolicy(Qt::NoFocus);
    // Unchecking the siblings on toggled covers setChecked(true) as well as clicks. The siblings'
    // own toggled(false) does nothing further.
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked)
            uncheckGroupSiblings();
    });
}

// The base class would toggle, which would let a click uncheck the checked box.
void SkinRadioBox::nextCheckState() {
    // A click checks; only checking a sibling unchecks.
    setChecked(true);
}

void SkinRadioBox::uncheckGroupSiblings() {
    if (!parentWidget())
        return;
    // Only direct siblings are searched, so boxes with the same index under different parents form
    // separate groups.
    for (SkinRadioBox *sibling : parentWidget()->findChildren<SkinRadioBox *>(Qt::FindDirectChildrenOnly))
        if (sibling != this && sibling->groupIndex() == m_groupIndex)
            sibling->setChecked(false);
}

SkinStatusPanel::SkinStatusPanel(QWidget *parent) : QFrame(parent) {}

void SkinStatusPanel::setCaption(const QString &caption) {
    // Skips the repaint when the text is unchanged.
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
}

void SkinStatusPanel::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect text = contentsRect().adjusted(4, 0, -4, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(m_caption, Qt::ElideRight, text.width()));
}

SkinPopupMenu::SkinPopupMenu(QWidget *parent) : QMenu(parent) {}

void ArrangeLabel(QLabel *label, QPoint position, bool bold, const QColor &color) {
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // The default colour is invalid, which leaves the label's palette as it is.
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    label->move(position);
    // Sizing comes after the font change, so a bold label is measured bold.
    label->adjustSize();
}

void SetLabelText(QLabel *label, const QString &text) {
    label->setText(text);
    label->adjustSize();
}
