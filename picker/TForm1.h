#pragma once

#include "Notation.h"
#include "Platform.h"
#include "SkinForm.h"

#include <QImage>

#include <QWidget>
#include <optional>

class ColorPanel;
class ColorPickerTimer;
class QAction;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QTimer;
class SkinButton;
class SkinGroupBox;
class SkinPopupMenu;
class SkinRadioBox;
class SkinStatusPanel;
class MouseMoveRouter;

// The magnifier's picture: painted from an off-screen image so that it keeps
// its last picture when the window is covered and uncovered. The image has
// the window's own pixels, so that every pixel drawn into it is one pixel on
// the screen whatever the display's scale.
class PaintBox : public QWidget {
    Q_OBJECT
public:
    explicit PaintBox(QWidget *parent);
    QImage &image() { return m_image; }
    // Makes the image anew, filled with the background, when the box's size
    // or the window's scale (a monitor of another scale) no longer fits it;
    // true when it did.
    bool fitImage();

signals:
    void rightClicked(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QImage m_image;
};

// The picker window: live readout, magnifier, hot key; the program's main window.
class TForm1 : public SkinForm {
    Q_OBJECT
public:
    explicit TForm1(platform::Platform &platform, QWidget *parent = nullptr);
    ~TForm1() override;

    // The modal windows behind "Über..." and "HTML Farbgenerator".
    void setAboutWindow(SkinForm *form) { m_aboutWindow = form; }
    void setGeneratorWindow(SkinForm *form) { m_generatorWindow = form; }

    // Controls.
    SkinGroupBox *bsSkinGroupBox1;
    QLabel *Label1;
    ColorPanel *pnColor;
    QPlainTextEdit *Memo1;
    QLabel *Label4;
    QFrame *Panel1;
    PaintBox *PaintBox1;
    SkinGroupBox *bsSkinGroupBox2;
    SkinRadioBox *bsSkinCheckRadioBox9;
    SkinRadioBox *bsSkinCheckRadioBox10;
    SkinRadioBox *bsSkinCheckRadioBox5;
    SkinRadioBox *bsSkinCheckRadioBox4;
    SkinRadioBox *bsSkinCheckRadioBox3;
    SkinRadioBox *bsSkinCheckRadioBox2;
    SkinRadioBox *bsSkinCheckRadioBox1;
    SkinGroupBox *bsSkinGroupBox4;
    QLabel *Label6;
    SkinButton *bsSkinButton1;
    SkinButton *bsSkinButton2;
    SkinButton *bsSkinButton3;
    SkinStatusPanel *Status;
    SkinStatusPanel *Status2;

    // Components.
    SkinPopupMenu *bsSkinPopupMenu1;
    QAction *Schliessen1;
    ColorPickerTimer *abfColorPicker;
    QTimer *Timer1;
    SkinPopupMenu *bsSkinPopupMenu2;
    QAction *N1001;
    QAction *N2001;
    QAction *N3001;
    QAction *N4001;

    // Magnifier state.
    bool StopRequested = false;
    int ZoomFactor = 0;
    QImage CaptureBitmap;
    int CaptureWidth = 0;
    int CaptureHeight = 0;
    QImage CursorImage;
    QImage CursorMask;

    // The hot key's id: the server-wide atom of "Hotkey1".
    std::uint32_t HotkeyId = 0;

    // Handlers.
    void abfColorPickerTimer();
    void Timer1Timer();
    void FormResize();
    void WMHotKey(std::uint32_t id);
    // What the hot key does: selects Memo1's text and puts it on the
    // clipboard. False when nothing was copied (no reading, or the clipboard
    // could not be taken).
    bool CopyMemo();
    // Whether the desktop delivers the hot key (its global shortcut). While it
    // does, the key grab would only keep Ctrl+A from other programs; when it
    // stops, the grab comes back.
    void SetHotkeyFromDesktop(bool fromDesktop);
    void bsSkinButton1Click();
    void bsSkinButton2Click();
    void bsSkinButton3Click();
    void Schliessen1Click();
    void ZoomItemClick(QAction *item, int zoom);

    // The hint line's OnMouseMove handlers, one per control that has one.
    MouseMoveRouter *mouseMoves() const { return m_mouseMoves; }

    // One drawing pass when the cursor has moved since the last one; true
    // when it drew.
    bool MagnifierPass();

protected:
    void FormClose() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    void RegisterHotkey();
    void ShowReading(ColorNotation notation);
    // Shows an About or generator window modally over this one.
    void ShowModalWindow(SkinForm *window);
    void SetUpHints();
    platform::ScreenRect Panel1ScreenRect() const;
    // A point in Qt's screen coordinates in the platform's physical pixels.
    QPoint NativeScreenPoint(QPoint global) const;

    platform::Platform &m_platform;
    const SystemColorLookup m_systemColors;
    SkinForm *m_aboutWindow = nullptr;
    SkinForm *m_generatorWindow = nullptr;
    MouseMoveRouter *m_mouseMoves = nullptr;
    bool m_hotkeyRegistered = false;
    // Where the cursor was at the last drawing pass; none before the first.
    std::optional<platform::ScreenPoint> m_lastCursorPos;
};
