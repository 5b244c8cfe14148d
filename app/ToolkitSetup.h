#pragma once

#include <QtMessageHandler>

#include <functional>

class QCoreApplication;
class QGuiApplication;

// Qt's own texts (the colour dialog, the text boxes' context menus) in German
// like the rest of the program, whatever the locale. Looks for Qt's German
// translation where Qt keeps its translations, then in the folder
// "translations" next to the executable. Returns false when neither has it;
// the texts then stay English.
bool LoadGermanStandardTexts(QCoreApplication &application);

// Qt keeps nothing of this program between runs: its colour dialog would
// otherwise read and write its custom colours in the user's settings.
void KeepNoToolkitSettings();

// Qt's X11 plugin ends the process with status 1 and a line of its own when
// its connection to the X server breaks, and may warn of the broken
// connection before. For the program a lost display is an ordinary ending (a
// logout takes the server with it): while an instance lives, the first
// message Qt gives on the main thread once `isBroken` holds runs `onBroken`
// in its place, and the process ends with status 0.
// Whether Qt's own connection to the display is broken. A round trip finds
// out at once, where Qt's reader thread may not have seen the end yet.
std::function<bool()> ToolkitDisplayBroken(QGuiApplication &application);

class DisplayBreakHandler {
public:
    DisplayBreakHandler(std::function<bool()> isBroken, std::function<void()> onBroken);
    ~DisplayBreakHandler();
    DisplayBreakHandler(const DisplayBreakHandler &) = delete;
    DisplayBreakHandler &operator=(const DisplayBreakHandler &) = delete;

private:
    QtMessageHandler m_previous;
};
