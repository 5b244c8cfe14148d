/*
 * Builds the colour generator window: a panel with three channel sliders, their value labels, a
 * preview square and a value box, plus four buttons. Every colour change, whether from a slider, a
 * random draw or the dialog, goes through showColor. showColor paints the square and calls
 * SetGeneratorColor, which moves the sliders and rewrites the labels and the HTML text. Hover
 * hints pass through a MouseMoveRouter to the hint-line callback, and the copy button writes the
 * box's text through the platform's clipboard.
 */
#include "TForm3.h"

#include "ColorChannels.h"
#include "MouseMoveRouter.h"
#include "RectangleShape.h"
#include "SkinControls.h"
#include "SkinData.h"
#include "SkinMemo.h"
#include "SkinTrackBar.h"

#include <QLabel>
#include <QRandomGenerator>
#include <QTime>

namespace {

// A channel value label, wide enough for any value so that it never clips.
QLabel *makeValueLabel(QWidget *parent, QPoint pos, const QColor &color) {
    QLabel *label = PlaceLabel(new QLabel(QStringLiteral("0"), parent), pos, true, color);
    // The label is as wide as "255", the widest channel value; the height stays as PlaceLabel set
    // it.
    label->resize(label->fontMetrics().horizontalAdvance(QStringLiteral("255")), label->height());
    return label;
}

SkinTrackBar *makeTrackBar(QWidget *parent, int top) {
    auto *trackBar = new SkinTrackBar(parent);
    // Each slider sits at the same x; the callers pass tops of 16, 48 and 80 so that each slider
    // lines up with its channel label.
    trackBar->setGeometry(64, top, 169, 20);
    return trackBar;
}

SkinButton *makeButton(const QString &caption, QWidget *parent, QRect geometry) {
    auto *button = new SkinButton(caption, parent);
    button->setGeometry(geometry);
    return button;
}

} // namespace

TForm3::TForm3(SkinData *skin, platform::Platform &platform, QWidget *parent)
    : SkinForm(skin, QSize(567, 189), SystemMenu, parent), m_platform(platform) {
    setWindowTitle(QStringLiteral("HTML Farbgenerator"));

    bsSkinPopupMenu1 = new SkinPopupMenu(this);
    Schliessen1 = bsSkinPopupMenu1->addAction(QStringLiteral("Schliessen"));
    connect(Schliessen1, &QAction::triggered, this, &TForm3::Schliessen1Click);
    setSystemMenu(bsSkinPopupMenu1);

    bsSkinPanel1 = new SkinPanel(client());
    bsSkinPanel1->setGeometry(16, 16, 377, 161);

    const QColor red(0xFF, 0x00, 0x00), green(0x00, 0x80, 0x00), blue(0x00, 0x00, 0xFF);
    Label1 = PlaceLabel(new QLabel(QStringLiteral("Rot:"), bsSkinPanel1), {16, 16}, true, red);
    Label2 = PlaceLabel(new QLabel(QStringLiteral("Grün:"), bsSkinPanel1), {16, 48}, true, green);
    Label3 = PlaceLabel(new QLabel(QStringLiteral("Blau:"), bsSkinPanel1), {16, 80}, true, blue);
    bsSkinTrackBar1 = makeTrackBar(bsSkinPanel1, 16);
    bsSkinTrackBar2 = makeTrackBar(bsSkinPanel1, 48);
    bsSkinTrackBar3 = makeTrackBar(bsSkinPanel1, 80);
    p1 = makeValueLabel(bsSkinPanel1, {248, 16}, red);
    p2 = makeValueLabel(bsSkinPanel1, {248, 48}, green);
    p3 = makeValueLabel(bsSkinPanel1, {248, 80}, blue);

    Shape1 = new RectangleShape(bsSkinPanel1);
    Shape1->setGeometry(280, 16, 81, 81);

    Label7 = PlaceLabel(new QLabel(QStringLiteral("Farbwert:"), bsSkinPanel1), {16, 128}, true);

    // The value box alone is drawn from the window's own skin.
    bsSkinData1 = new SkinData(QStringLiteral("generator-memo"), this);
    Memo1 = new SkinMemo(bsSkinPanel1);
    Memo1->setStyleSheet(bsSkinData1->styleSheet());
    Memo1->setGeometry(88, 120, 145, 25);

    // Created top to bottom, which is also the tab order.
    bsSkinButton1 = makeButton(QStringLiteral("Zufallsfarbe"), client(), {416, 16, 129, 25});
    bsSkinButton2 = makeButton(QStringLiteral("Farbe aus Palette"), client(), {416, 56, 129, 25});
    bsSkinButton4 = makeButton(QStringLiteral("Zwischenablage"), client(), {416, 96, 129, 25});
    bsSkinButton3 = makeButton(QStringLiteral("Schliessen"), client(), {416, 136, 129, 41});
    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm3::bsSkinButton1Click);
    connect(bsSkinButton2, &QPushButton::clicked, this, &TForm3::bsSkinButton2Click);
    connect(bsSkinButton4, &QPushButton::clicked, this, &TForm3::bsSkinButton4Click);
    connect(bsSkinButton3, &QPushButton::clicked, this, &TForm3::bsSkinButton3Click);

    // The dialog's owner is this form. Its custom colours persist across clicks because this
    // object lives as long as the form.
    ColorDialog1 = std::make_unique<SystemColorDialog>(this);

    // Square, labels and text start in step with the sliders at black.
    showColor(JoinColor(0, 0, 0));
    // Connected only after the initial showColor, so that setting the sliders to black runs no
    // change handler.
    connect(bsSkinTrackBar1, &SkinTrackBar::OnChange, this, &TForm3::bsSkinTrackBar1Change);
    connect(bsSkinTrackBar2, &SkinTrackBar::OnChange, this, &TForm3::bsSkinTrackBar2Change);
    connect(bsSkinTrackBar3, &SkinTrackBar::OnChange, this, &TForm3::bsSkinTrackBar3Change);

    SetUpHints();
}

void TForm3::SetUpHints() {
    auto *mouseMoves = new MouseMoveRouter(this);
    const QString empty;
    const QString currentColor = QStringLiteral("Aktuelle Farbe...");
    // The client area and the panel carry an empty hint, so moving from a control onto the
    // background clears the hint line.
    const std::pair<QWidget *, QString> hints[] = {
        {client(), empty},
        {bsSkinPanel1, empty},
        {Shape1, currentColor},
        {Memo1, currentColor},
        {bsSkinButton1, QStringLiteral("Eine Zufallsfarbe generieren...")},
        {bsSkinButton2, QStringLiteral("Farbe aus Farbpalette wählen...")},
        {bsSkinButton4, QStringLiteral("Aktuelle Farbe in die Zwischenablage kopieren...")},
    };
    for (const auto &[control, text] : hints)
        mouseMoves->setHandler(control, [this, text] {
            // Until setHintLine is called, hints are dropped.
            if (m_hintLine)
                m_hintLine(text);
        });
}

void TForm3::showSliderColor() {
    // Reads all three sliders, so a handler that runs while SetGeneratorColor is still moving them
    // sees the channels not yet moved at their old values.
    showColor(JoinColor(bsSkinTrackBar1->value(), bsSkinTrackBar2->value(), bsSkinTrackBar3->value()));
}

// The square is painted first: when the sliders move, the handler of the last
// one to move paints it again with the final colour.
void TForm3::showColor(TColor color) {
    Shape1->setBrushColor(RgbToQColor(color));
    SetGeneratorColor(*this, color);
}

void TForm3::bsSkinButton1Click() {
    // Seeded from the time of day on every click; drawn red, green, blue.
    QRandomGenerator random(static_cast<quint32>(QTime::currentTime().msecsSinceStartOfDay()));
    // bounded(256) yields 0 to 255, one full channel each.
    const int red = static_cast<int>(random.bounded(256));
    const int green = static_cast<int>(random.bounded(256));
    const int blue = static_cast<int>(random.bounded(256));
    showColor(JoinColor(red, green, blue));
}

void TForm3::bsSkinButton2Click() {
    // A cancelled dialog leaves everything as it was.
    if (!ColorDialog1->Execute())
        return;
    showColor(ColorDialog1->Color());
}

void TForm3::bsSkinButton4Click() {
    // Copies the box's whole text. An empty text leaves the clipboard untouched.
    Memo1->SelectAll();
    if (const QString text = Memo1->SelectedText(); !text.isEmpty())
        m_platform.setClipboardText(text.toStdString());
}

QString SetGeneratorColor(TForm3 &form, TColor color) {
    // The channels are written in red, green, blue order, each slider before its label. For
    // example, 0x0180FF00 splits into red 0, green 255 and blue 128.
    const ColorChannels channels = SplitColor(color);
    form.bsSkinTrackBar1->setValue(channels.red);
    form.p1->setText(QString::number(channels.red));
    form.bsSkinTrackBar2->setValue(channels.green);
    form.p2->setText(QString::number(channels.green));
    form.bsSkinTrackBar3->setValue(channels.blue);
    form.p3->setText(QString::number(channels.blue));

    // Rebuilt from the channels, so the top byte never reaches the text. The example above gives
    // "#00FF80".
    const QString text =
        QString::fromStdString(ColorToHtml(JoinColor(channels.red, channels.green, channels.blue)));
    form.Memo1->setText(text);
    return text;
}
