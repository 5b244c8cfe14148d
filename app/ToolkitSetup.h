#pragma once

class QCoreApplication;

// Qt's own texts (the colour dialog, the text boxes' context menus) in German
// like the rest of the program, whatever the locale. Looks for Qt's German
// translation where Qt keeps its translations, then in the folder
// "translations" next to the executable. Returns false when neither has it;
// the texts then stay English.
bool LoadGermanStandardTexts(QCoreApplication &application);

// Qt keeps nothing of this program between runs: its colour dialog would
// otherwise read and write its custom colours in the user's settings.
void KeepNoToolkitSettings();
