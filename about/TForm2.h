#pragma once

#include "DisplayInfo.h"
#include "SkinForm.h"

#include <QString>

class LinkLabel;
class QAction;
class QLabel;
class SkinButton;
class SkinData;
class SkinGroupBox;
class SkinPanel;
class SkinPopupMenu;

namespace platform {
class Platform;
}

// "Über...": product line, contact links and the display mode that the
// display had when this window was created.
class TForm2 : public SkinForm {
    Q_OBJECT
public:
    // Reads the display mode once, here; `platform` must outlive the window.
    TForm2(SkinData *skin, platform::Platform &platform, QWidget *parent = nullptr);

    SkinPopupMenu *bsSkinPopupMenu1;
    SkinPanel *bsSkinPanel1;
    SkinButton *bsSkinButton1;
    QAction *Schliessen1;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    LinkLabel *Label4;
    QLabel *Label5;
    LinkLabel *Label6;
    SkinGroupBox *bsSkinGroupBox1;
    QLabel *Label7;
    QLabel *Label8;
    QLabel *Label9;
    QLabel *Label10;
    const DisplayInfo LMDSysDisplay1;
    QLabel *Label11;
    QLabel *Label12;
    QLabel *Label13;
    QLabel *Label14;

    void Schliessen1Click() { Close(); }
    // "OK"
    void bsSkinButton1Click() { Close(); }
    // The mail link; a failure to open it passes silently.
    void Label4Click();
    // The web link: opens exactly the text Label6 shows.
    void Label6Click();

private:
    void FormCreate();

    platform::Platform &m_platform;
};

// Sets `text` to the name of the screen's colour depth ("4-Bit", "8-Bit",
// "16-Bit", "24-Bit", "32-Bit"); leaves it as it was for any other depth.
void GetColorDepthText(QString &text, platform::Platform &platform);
