/*
 * Builds the About window in code: a skinned panel with the version line, the maker and two link
 * labels, a group box of display values, an OK button, and a system menu whose one entry closes
 * the window like OK does. The display mode is read once, in the initialiser list, into
 * LMDSysDisplay1. FormCreate then fills the empty value labels from it, while the colour depth is
 * asked of the platform afresh. Both link labels hand their targets to the platform's openUrl.
 */
#include "TForm2.h"

#include "LinkLabel.h"
#include "Platform.h"
#include "Product.h"
#include "SkinControls.h"

#include <QLabel>

TForm2::TForm2(SkinData *skin, platform::Platform &platform, QWidget *parent)
    : SkinForm(skin, QSize(239, 336), SystemMenu, parent), LMDSysDisplay1(DisplayInfo::Retrieve(platform)),
      m_platform(platform) {
    setWindowTitle(QStringLiteral("Über..."));
    setCentredWhenShown(true);

    bsSkinPopupMenu1 = new SkinPopupMenu(this);
    Schliessen1 = bsSkinPopupMenu1->addAction(QStringLiteral("Schliessen"));
    connect(Schliessen1, &QAction::triggered, this, &TForm2::Schliessen1Click);
    setSystemMenu(bsSkinPopupMenu1);

    bsSkinPanel1 = new SkinPanel(client());
    bsSkinPanel1->setGeometry(8, 8, 217, 137);
    Label1 = PlaceLabel(new QLabel(QStringLiteral("Pipetto V1.1"), bsSkinPanel1), {16, 16});
    Label2 = PlaceLabel(new QLabel(QString::fromUtf8(product::MakerLine), bsSkinPanel1), {16, 32});
    Label3 = PlaceLabel(new QLabel(QStringLiteral("Kontakt:"), bsSkinPanel1), {16, 56});
    Label4 = PlaceLabel(new LinkLabel(QString::fromUtf8(product::ContactEmail), bsSkinPanel1), {16, 72});
    Label5 = PlaceLabel(new QLabel(QStringLiteral("Internet:"), bsSkinPanel1), {16, 96});
    Label6 = PlaceLabel(new LinkLabel(QString::fromUtf8(product::WebAddress), bsSkinPanel1), {16, 112});
    connect(Label4, &LinkLabel::clicked, this, &TForm2::Label4Click);
    connect(Label6, &LinkLabel::clicked, this, &TForm2::Label6Click);

    bsSkinGroupBox1 = new SkinGroupBox(QStringLiteral("Anzeige:"), client());
    bsSkinGroupBox1->setGeometry(8, 152, 217, 129);
    Label7 = PlaceLabel(new QLabel(QStringLiteral("Farbtiefe:"), bsSkinGroupBox1), {16, 32});
    // The value labels start empty; FormCreate fills them at the end of the constructor.
    Label9 = PlaceLabel(new QLabel(QString(), bsSkinGroupBox1), {104, 32});
    Label8 = PlaceLabel(new QLabel(QStringLiteral("Auflösung:"), bsSkinGroupBox1), {16, 56});
    Label10 = PlaceLabel(new QLabel(QString(), bsSkinGroupBox1), {104, 56});
    Label11 = PlaceLabel(new QLabel(QStringLiteral("Farben:"), bsSkinGroupBox1), {16, 80});
    Label12 = PlaceLabel(new QLabel(QString(), bsSkinGroupBox1), {104, 80});
    Label13 = PlaceLabel(new QLabel(QStringLiteral("Frequenz:"), bsSkinGroupBox1), {16, 104});
    Label14 = PlaceLabel(new QLabel(QString(), bsSkinGroupBox1), {104, 104});

    bsSkinButton1 = new SkinButton(QStringLiteral("OK"), client());
    bsSkinButton1->setGeometry(72, 296, 89, 25);
    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm2::bsSkinButton1Click);

    // Runs last, once Label9 to Label14 exist, since it writes into them.
    FormCreate();
}

void TForm2::FormCreate() {
    QString depth;
    // `depth` starts empty and GetColorDepthText leaves it so for unlisted depths such as 15 bits,
    // so Label9 then gets an empty text.
    GetColorDepthText(depth, m_platform);
    SetLabelText(Label9, depth);
    // A mode that could not be read shows as "0 * 0", colours "0" and "0 Hertz"; a 1920 by 1080
    // mode shows "1920 * 1080".
    SetLabelText(Label10, QStringLiteral("%1 * %2").arg(LMDSysDisplay1.Width).arg(LMDSysDisplay1.Height));
    // At 24 or 32 bits per pixel this shows 16777216, since ColorCount counts 32 as 24.
    SetLabelText(Label12, QString::number(LMDSysDisplay1.Colors));
    SetLabelText(Label14, QStringLiteral("%1 Hertz").arg(LMDSysDisplay1.Frequency));
}

void TForm2::Label4Click() {
    // Builds the mailto URL from the address constant, not from Label4's text; both hold the same
    // address.
    m_platform.openUrl(std::string("mailto:") + product::ContactEmail);
}

void TForm2::Label6Click() {
    m_platform.openUrl(Label6->text().toStdString());
}

void GetColorDepthText(QString &text, platform::Platform &platform) {
    const int bits = platform.screenBitsPerPixel();
    switch (bits) {
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        text = QStringLiteral("%1-Bit").arg(bits);
        break;
    default:
        break;
    }
}
