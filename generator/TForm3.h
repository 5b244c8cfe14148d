#pragma once

#include "ColorDialog.h"
#include "Notation.h"
#include "Platform.h"
#include "SkinForm.h"

#include <QString>

#include <functional>

#include <memory>

class QAction;
class QLabel;
class RectangleShape;
class SkinButton;
class SkinData;
class SkinMemo;
class SkinPanel;
class SkinPopupMenu;
class SkinTrackBar;

// "HTML Farbgenerator": composes a colour from three sliders, a random draw or
// the colour dialog and shows it as an HTML colour text. The colour lives only
// in the sliders; the square, the labels and the text follow them.
class TForm3 : public SkinForm {
    Q_OBJECT
public:
    // `skin` is the shared skin of all windows; the value box brings its own.
    // "Zwischenablage" copies through `platform`.
    TForm3(SkinData *skin, platform::Platform &platform, QWidget *parent = nullptr);

    SkinPopupMenu *bsSkinPopupMenu1;
    QAction *Schliessen1;
    SkinPanel *bsSkinPanel1;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *p1;
    QLabel *p2;
    QLabel *p3;
    RectangleShape *Shape1;
    SkinButton *bsSkinButton1;
    SkinButton *bsSkinButton2;
    SkinButton *bsSkinButton3;
    SkinTrackBar *bsSkinTrackBar1;
    SkinTrackBar *bsSkinTrackBar2;
    SkinTrackBar *bsSkinTrackBar3;
    // Replaceable, e.g. by a dialog that answers by itself.
    std::unique_ptr<ColorDialog> ColorDialog1;
    SkinButton *bsSkinButton4;
    SkinData *bsSkinData1;
    SkinMemo *Memo1;
    QLabel *Label7;

    void bsSkinTrackBar1Change() { showSliderColor(); }
    void bsSkinTrackBar2Change() { showSliderColor(); }
    void bsSkinTrackBar3Change() { showSliderColor(); }
    // "Zufallsfarbe"
    void bsSkinButton1Click();
    // "Farbe aus Palette"
    void bsSkinButton2Click();
    // "Zwischenablage"
    void bsSkinButton4Click();
    // "Schliessen"
    void bsSkinButton3Click() { Close(); }
    void Schliessen1Click() { Close(); }

    // Where the hover hints go: the picker window's hint line.
    void setHintLine(std::function<void(const QString &)> hintLine) { m_hintLine = std::move(hintLine); }

private:
    void SetUpHints();
    void showSliderColor();
    void showColor(TColor color);

    platform::Platform &m_platform;
    std::function<void(const QString &)> m_hintLine;
};

// Moves the sliders of `form` to `color` (each move may run that slider's
// change handler), writes the channel labels and the value box, and returns
// the colour text "#RRGGBB". The top byte of `color` is ignored.
QString SetGeneratorColor(TForm3 &form, TColor color);
