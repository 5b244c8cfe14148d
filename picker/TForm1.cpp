#include "TForm1.h"

#include "ColorPanel.h"
#include "ColorPickerTimer.h"
#include "Magnifier.h"
#include "MouseMoveRouter.h"
#include "SkinControls.h"
#include "SkinData.h"
#include "SystemColors.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QtMath>

namespace {

constexpr QSize kClientSize(395, 407);
constexpr TColor clBackground = TColor(0x80000001u);
constexpr int kReadoutIntervalMs = 50;
constexpr int kLoopStartDelayMs = 100;
constexpr unsigned kVirtualKeyA = 65;

template <typename Widget> Widget *Place(Widget *widget, const QRect &geometry) {
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

PaintBox::PaintBox(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PaintBox::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.drawImage(0, 0, m_image);
}

void PaintBox::resizeEvent(QResizeEvent *) {
    fitImage();
}

bool PaintBox::fitImage() {
    // Drawn at the window's own ratio, the image goes to the screen pixel for
    // pixel, never stretched.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
    if (m_image.size() == pixels && m_image.devicePixelRatio() == ratio)
        return false;
    m_image = QImage(pixels, QImage::Format_RGB32);
    m_image.setDevicePixelRatio(ratio);
    m_image.fill(parentWidget()->palette().color(QPalette::Window));
    return true;
}

void PaintBox::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton)
        emit rightClicked(event->globalPosition().toPoint());
}

TForm1::TForm1(platform::Platform &platform, QWidget *parent)
    : SkinForm(new SkinData(QStringLiteral("pipetto")), kClientSize,
               SkinForm::SystemMenu | SkinForm::Minimize | SkinForm::RollUp, parent),
      m_platform(platform), m_systemColors([&platform](int index) { return SystemColor(platform, index); }) {
    skinData()->setParent(this);
    setWindowTitle(QStringLiteral("Pipetto"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setTerminatesApplication(true);

    QWidget *form = client();

    bsSkinGroupBox1 = Place(new SkinGroupBox(QStringLiteral("Farbe:"), form), {8, 16, 209, 281});
    Label1 = PlaceLabel(new QLabel(QStringLiteral("Farbe unter Cursor:"), bsSkinGroupBox1), {16, 32}, true,
                        Qt::blue);
    pnColor = Place(new ColorPanel(clBackground, m_systemColors, bsSkinGroupBox1), {16, 48, 177, 81});
    Memo1 = Place(new QPlainTextEdit(bsSkinGroupBox1), {72, 0, 145, 25});
    Memo1->hide();
    Label4 = PlaceLabel(new QLabel(QStringLiteral("Lupe:"), bsSkinGroupBox1), {16, 144}, true, Qt::blue);
    Panel1 = Place(new QFrame(bsSkinGroupBox1), {16, 160, 177, 113});
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(2);
    Panel1->setAutoFillBackground(true);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, ToQColor(clBackground, m_systemColors));
    Panel1->setPalette(panelPalette);
    PaintBox1 = Place(new PaintBox(Panel1), {2, 2, 173, 109});

    bsSkinGroupBox2 = Place(new SkinGroupBox(QStringLiteral("Farbformat:"), form), {232, 16, 153, 201});
    auto radio = [this](const QString &caption, int top) {
        return Place(new SkinRadioBox(caption, 1, bsSkinGroupBox2), {8, top, 121, 25});
    };
    bsSkinCheckRadioBox9 = radio(QStringLiteral("C++"), 24);
    bsSkinCheckRadioBox10 = radio(QStringLiteral("Chat"), 48);
    bsSkinCheckRadioBox5 = radio(QStringLiteral("Delphi (TColor)"), 72);
    bsSkinCheckRadioBox4 = radio(QStringLiteral("Dezimal HSL"), 96);
    bsSkinCheckRadioBox3 = radio(QStringLiteral("Dezimal RGB"), 120);
    bsSkinCheckRadioBox2 = radio(QStringLiteral("Hex"), 144);
    bsSkinCheckRadioBox1 = radio(QStringLiteral("HTML"), 168);
    bsSkinCheckRadioBox1->setChecked(true);

    bsSkinGroupBox4 =
        Place(new SkinGroupBox(QStringLiteral("Hotkey für Clipboard:"), form), {232, 240, 153, 57});
    Label6 = PlaceLabel(new QLabel(QStringLiteral("Hotkey: Strg + A"), bsSkinGroupBox4), {8, 32}, true);

    bsSkinButton1 = Place(new SkinButton(QStringLiteral("HTML Farbgenerator"), form), {8, 312, 209, 25});
    bsSkinButton2 = Place(new SkinButton(QStringLiteral("Über..."), form), {232, 312, 73, 25});
    bsSkinButton3 = Place(new SkinButton(QStringLiteral("Beenden"), form), {312, 312, 73, 25});
    Status = Place(new SkinStatusPanel(form), {8, 348, 377, 21});
    Status2 = Place(new SkinStatusPanel(form), {8, 376, 377, 21});

    connect(bsSkinButton1, &SkinButton::clicked, this, &TForm1::bsSkinButton1Click);
    connect(bsSkinButton2, &SkinButton::clicked, this, &TForm1::bsSkinButton2Click);
    connect(bsSkinButton3, &SkinButton::clicked, this, &TForm1::bsSkinButton3Click);

    bsSkinPopupMenu1 = new SkinPopupMenu(this);
    Schliessen1 = bsSkinPopupMenu1->addAction(QStringLiteral("Schliessen"), this, &TForm1::Schliessen1Click);
    setSystemMenu(bsSkinPopupMenu1);

    bsSkinPopupMenu2 = new SkinPopupMenu(this);
    auto zoomItem = [this](const QString &caption, int zoom) {
        QAction *item = bsSkinPopupMenu2->addAction(caption);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, item, zoom] { ZoomItemClick(item, zoom); });
        return item;
    };
    N1001 = zoomItem(QStringLiteral("100 %"), 1);
    N2001 = zoomItem(QStringLiteral("200 %"), 2);
    N3001 = zoomItem(QStringLiteral("300 %"), 3);
    N4001 = zoomItem(QStringLiteral("400 %"), 4);
    N2001->setChecked(true);
    connect(PaintBox1, &PaintBox::rightClicked, bsSkinPopupMenu2,
            [this](QPoint pos) { bsSkinPopupMenu2->popup(pos); });

    abfColorPicker = new ColorPickerTimer(m_platform, kReadoutIntervalMs, this);
    connect(abfColorPicker, &ColorPickerTimer::OnTimer, this, &TForm1::abfColorPickerTimer);
    Timer1 = new QTimer(this);
    Timer1->setInterval(kLoopStartDelayMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();

    SetUpHints();
    FormCreate();
    qApp->installEventFilter(this);
}

void TForm1::SetUpHints() {
    m_mouseMoves = new MouseMoveRouter(this);
    const QString empty;
    const std::pair<QWidget *, QString> hints[] = {
        {client(), empty},
        {bsSkinGroupBox1, empty},
        {pnColor, QStringLiteral("Aktueller Farbwert unter Mauscursor...")},
        {PaintBox1, QStringLiteral("Rechtsklick für Vergrößerung / Verkleinerung...")},
        {bsSkinGroupBox2, empty},
        {bsSkinCheckRadioBox9, QStringLiteral("C++ Farbwert ermitteln...")},
        {bsSkinCheckRadioBox10, QStringLiteral("Chat Farbwert ermitteln...")},
        {bsSkinCheckRadioBox5, QStringLiteral("Delphi (TColor) Farbwert ermitteln...")},
        {bsSkinCheckRadioBox4, QStringLiteral("HSL (Farbe, Sättigung, Helligkeit) Wert ermitteln...")},
        {bsSkinCheckRadioBox3, QStringLiteral("RGB (Rot, Grün, Blau) Farbwert ermitteln...")},
        {bsSkinCheckRadioBox2, QStringLiteral("Hex Farbwert ermitteln...")},
        {bsSkinCheckRadioBox1, QStringLiteral("HTML Farbwert ermitteln...")},
        {bsSkinGroupBox4, QStringLiteral("Hotkey um Farbe in die Zwischenablage zu kopieren...")},
        {bsSkinButton1, QStringLiteral("HTML Farbgenerator aufrufen...")},
        {Status, empty},
        {Status2, empty},
    };
    for (const auto &[control, text] : hints)
        m_mouseMoves->setHandler(control, [this, text] { Status2->setCaption(text); });
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::FormCreate() {
    HotkeyId = m_platform.hotkeyAtom("Hotkey1");
    RegisterHotkey();
    // Asked from outside to end (a signal, another program destroying the window): as if closed.
    m_platform.watchEndRequests(winId(), [this] { Close(); });
    // Always on top, the picker would cover the desktop's permission dialog
    // wherever the desktop puts it: it makes way until the dialog is answered.
    m_platform.watchPermissionDialog(winId(), [this](bool asking) { setVisible(!asking); });
    CaptureBitmap = QImage(0, 0, QImage::Format_RGB32);
    CursorImage = LoadGlyphMap(QStringLiteral(":/glyphs/mouse.txt"));
    CursorMask = LoadGlyphMap(QStringLiteral(":/glyphs/mousemask.txt"));
    ZoomFactor = 2;
}

void TForm1::RegisterHotkey() {
    m_hotkeyRegistered = m_platform.registerHotkey(HotkeyId, platform::ModControl, kVirtualKeyA,
                                                   [this](std::uint32_t id) { WMHotKey(id); });
    SetLabelText(Label6,
                 m_hotkeyRegistered ? QStringLiteral("Hotkey: Strg + A") : QStringLiteral("Hotkey: belegt"));
}

void TForm1::FormDestroy() {
    m_platform.watchEndRequests(0, nullptr);
    m_platform.watchPermissionDialog(0, nullptr);
    if (m_hotkeyRegistered)
        m_platform.unregisterHotkey(HotkeyId);
}

void TForm1::FormClose() {
    StopRequested = true;
}

void TForm1::bsSkinButton1Click() {
    ShowModalWindow(m_generatorWindow);
}

void TForm1::bsSkinButton2Click() {
    ShowModalWindow(m_aboutWindow);
}

void TForm1::ShowModalWindow(SkinForm *window) {
    if (!window)
        return;
    window->ShowModal(this);
    // The screen under the closed window is right only once the X server, a
    // compositor and the windows beneath have repainted, a few frames later;
    // the magnifier draws again then, whether the pointer moves or not.
    for (const int delayMs : {50, 150, 400})
        QTimer::singleShot(delayMs, this, [this] { m_lastCursorPos.reset(); });
}

void TForm1::bsSkinButton3Click() {
    StopRequested = true;
}

void TForm1::Schliessen1Click() {
    Close();
}

void TForm1::abfColorPickerTimer() {
    if (bsSkinCheckRadioBox1->isChecked())
        ShowReading(ColorNotation::Html);
    if (bsSkinCheckRadioBox2->isChecked())
        ShowReading(ColorNotation::Hex);
    if (bsSkinCheckRadioBox3->isChecked())
        ShowReading(ColorNotation::DecimalRgb);
    if (bsSkinCheckRadioBox4->isChecked())
        ShowReading(ColorNotation::DecimalHsl);
    if (bsSkinCheckRadioBox5->isChecked())
        ShowReading(ColorNotation::TColorName);
    if (bsSkinCheckRadioBox9->isChecked())
        ShowReading(ColorNotation::Cpp);
    if (bsSkinCheckRadioBox10->isChecked())
        ShowReading(ColorNotation::Chat);
}

void TForm1::ShowReading(ColorNotation notation) {
    const platform::ColorRef reading = abfColorPicker->ColorUnderCursor();
    if (reading == platform::CLR_INVALID) {
        // Not passed off as a colour: the hot key then leaves the clipboard alone.
        Status->setCaption(QStringLiteral("Farbe: nicht lesbar"));
        pnColor->setColor(0);
        Memo1->clear();
        return;
    }
    const TColor color = TColor(reading);
    const NotationTexts texts = FormatColor(notation, color, m_systemColors);
    const bool swatchFirst = notation == ColorNotation::DecimalRgb || notation == ColorNotation::DecimalHsl ||
                             notation == ColorNotation::TColorName;
    if (swatchFirst)
        pnColor->setColor(color);
    Status->setCaption(QString::fromStdString(texts.status));
    if (!swatchFirst)
        pnColor->setColor(color);
    const QString memo = QString::fromStdString(texts.memo);
    if (Memo1->toPlainText() != memo)
        Memo1->setPlainText(memo);
}

void TForm1::WMHotKey(std::uint32_t id) {
    if (id == HotkeyId)
        CopyMemo();
}

bool TForm1::CopyMemo() {
    Memo1->selectAll();
    // Plain text only; an empty memo leaves the clipboard as it was.
    const QString text = Memo1->textCursor().selection().toPlainText();
    return !text.isEmpty() && m_platform.setClipboardText(text.toStdString());
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
    // An open popup menu (or the colour dialog picking from the screen) holds
    // the keyboard, so the system's hot key never fires; the press comes to
    // that window instead and must copy all the same.
    const bool keyboardHeld = QApplication::activePopupWidget() || QWidget::keyboardGrabber();
    if (event->type() == QEvent::KeyPress && m_hotkeyRegistered && keyboardHeld) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (key->key() == Qt::Key_A && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            WMHotKey(HotkeyId);
            return true;
        }
    }
    return SkinForm::eventFilter(watched, event);
}

void TForm1::SetHotkeyFromDesktop(bool fromDesktop) {
    if (!fromDesktop) {
        if (!m_hotkeyRegistered)
            RegisterHotkey();
        return;
    }
    if (m_hotkeyRegistered)
        m_platform.unregisterHotkey(HotkeyId);
    m_hotkeyRegistered = false;
    SetLabelText(Label6, QStringLiteral("Hotkey: Strg + A"));
}

void TForm1::ZoomItemClick(QAction *item, int zoom) {
    for (QAction *other : {N1001, N2001, N3001, N4001})
        other->setChecked(other == item);
    ZoomFactor = zoom;
}

void TForm1::resizeEvent(QResizeEvent *event) {
    SkinForm::resizeEvent(event);
    FormResize();
}

void TForm1::FormResize() {
    // The picture and the capture in the window's own pixels: each screen
    // pixel becomes whole pixels of the picture, whatever the display's scale.
    if (PaintBox1->fitImage())
        m_lastCursorPos.reset();
    const QSize pixels = PaintBox1->image().size();
    if (CaptureBitmap.size() != pixels)
        CaptureBitmap = QImage(pixels, QImage::Format_RGB32);
    CaptureWidth = CaptureBitmap.width();
    CaptureHeight = CaptureBitmap.height();
}

platform::ScreenRect TForm1::Panel1ScreenRect() const {
    // Physical pixels, as the platform counts them. The window's position comes
    // from the system where it can tell: Qt learns of the window manager's
    // moves late, sometimes not at all. Inside the window, Qt scales by the
    // window's own ratio and paints whole pixels by rounding.
    // A desktop that scales the whole window up scales its inside too.
    const qreal ratio = devicePixelRatioF() * m_platform.windowScale(winId());
    const std::optional<platform::ScreenPoint> system = m_platform.windowOrigin(winId());
    const QPoint origin =
        system ? QPoint(system->x, system->y) : NativeScreenPoint(mapToGlobal(QPoint(0, 0)));
    const QRect inWindow(Panel1->mapTo(this, QPoint(0, 0)), Panel1->size());
    return {origin.x() + qRound(inWindow.left() * ratio), origin.y() + qRound(inWindow.top() * ratio),
            origin.x() + qRound((inWindow.right() + 1) * ratio),
            origin.y() + qRound((inWindow.bottom() + 1) * ratio)};
}

QPoint TForm1::NativeScreenPoint(QPoint global) const {
    // Qt keeps each screen's top-left in physical pixels and scales from there.
    const QScreen *on = screen();
    const QPoint screenOrigin = on->geometry().topLeft();
    return screenOrigin + (global - screenOrigin) * on->devicePixelRatio();
}

bool TForm1::MagnifierPass() {
    // Moved to a monitor of another scale, the window has a new ratio but no new size.
    FormResize();
    // An unknown position keeps the last picture: nothing new can be shown.
    const std::optional<platform::ScreenPoint> cursor = m_platform.cursorPos();
    if (!cursor || cursor == m_lastCursorPos)
        return false;
    m_lastCursorPos = cursor;
    DrawMagnifier(m_platform, {*cursor, Panel1ScreenRect(), ZoomFactor}, CaptureBitmap, PaintBox1->image(),
                  CursorImage, CursorMask);
    PaintBox1->update();
    return true;
}

void TForm1::Timer1Timer() {
    // The loop must run beneath every modal window's loop: started inside one,
    // it would keep that window from ever closing. Try again on the next tick.
    if (QApplication::activeModalWidget())
        return;
    Timer1->stop();
    // Wake on pointer motion; where the system reports none, pace at the display's rate.
    QTimer pacing;
    if (!m_platform.watchPointerMotion([] {
            if (auto *dispatcher = QAbstractEventDispatcher::instance())
                dispatcher->wakeUp();
        })) {
        // 0 and 1 Hz stand for a default rate that is not known.
        const unsigned hertz = m_platform.displayMode().frequency;
        pacing.start(1000 / int(hertz > 1 ? hertz : 60));
    }
    while (!StopRequested) {
        MagnifierPass();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    Close();
}
