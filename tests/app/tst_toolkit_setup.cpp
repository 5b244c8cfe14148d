/*
 * Checks that the program's toolkit setup keeps the colour dialog away from Qt's stored custom
 * colours and turns the standard texts of the colour dialog and a memo's context menu German.
 * initTestCase points XDG_CONFIG_HOME at a temporary directory and writes a custom colour there as
 * an earlier run would. It then calls KeepNoToolkitSettings and LoadGermanStandardTexts before any
 * dialog opens. The first test reads the dialog's colours and then inspects the settings file. The
 * text test opens dialogs of its own, so it is declared after the settings test.
 */
#include "ColorDialog.h"
#include "SkinMemo.h"
#include "ToolkitSetup.h"

#include <QColorDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// The key under which Qt's colour dialog stores the first custom colour in its QtProject user
// settings.
const QString ColorsKey = QStringLiteral("Qt/customColors/0");
// Differs from the white the dialog is expected to offer, so a read of the stored settings would
// show.
const QRgb StoredColor = qRgb(1, 2, 3);

// The texts a user sees in the colour dialog behind "Farbe aus Palette" and
// in a memo's context menu.
QStringList StandardTexts() {
    QStringList texts;
    QWidget owner;
    // The dialog is opened for real. The zero-delay timer fires only inside Execute's modal loop,
    // which lets the lambda find the dialog as the active modal widget.
    SystemColorDialog dialog(&owner);
    QTimer::singleShot(0, qApp, [&texts] {
        auto *shown = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!shown)
            return;
        // The title, every button text and every label text are gathered, so a row matches
        // wherever the dialog shows its text.
        texts << shown->windowTitle();
        for (const QPushButton *button : shown->findChildren<QPushButton *>())
            texts << button->text();
        for (const QLabel *label : shown->findChildren<QLabel *>())
            texts << label->text();
        // Rejecting ends the modal loop, so Execute returns and the memo part can run.
        shown->reject();
    });
    dialog.Execute();

    SkinMemo memo(&owner);
    memo.setText(QStringLiteral("#000000"));
    // createStandardContextMenu hands the new menu to the caller, and the unique_ptr deletes it on
    // return.
    const std::unique_ptr<QMenu> menu(memo.createStandardContextMenu());
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

} // namespace

class ToolkitSetupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // First: Qt reads its stored custom colours once, at the first use of a
    // colour dialog in the process.
    void colourDialogKeepsNothingBetweenRuns();
    void standardTextsAreGerman_data();
    void standardTextsAreGerman();

private:
    QTemporaryDir m_config;
    QString m_settingsFile;
};

void ToolkitSetupTest::initTestCase() {
    // An earlier run's custom colour where Qt keeps the user's settings.
    QVERIFY(m_config.isValid());
    // This is set before the first QSettings is built, so user-scope settings resolve into the
    // temporary directory and not the real configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    {
        QSettings earlierRun(QSettings::UserScope, QStringLiteral("QtProject"));
        earlierRun.setValue(ColorsKey, StoredColor);
        earlierRun.sync();
        m_settingsFile = earlierRun.fileName();
    }
    // Fails when the settings file is not under the temporary directory, and prints where it went.
    QVERIFY2(m_settingsFile.startsWith(m_config.path()), qPrintable(m_settingsFile));

    // Called after the earlier run's colour is written and before any colour dialog is used,
    // matching the order the program needs.
    KeepNoToolkitSettings();
    QVERIFY(LoadGermanStandardTexts(*qApp));
}

void ToolkitSetupTest::colourDialogKeepsNothingBetweenRuns() {
    // White rather than StoredColor shows that the stored custom colour was never read.
    QCOMPARE(QColorDialog::customColor(0).rgb(), qRgb(255, 255, 255));

    // A custom colour added in a confirmed dialog stays in this run only.
    const QRgb added = qRgb(200, 100, 50);
    QWidget owner;
    SystemColorDialog dialog(&owner);
    QTimer::singleShot(0, qApp, [added] {
        auto *shown = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        QVERIFY(shown);
        QColorDialog::setCustomColor(0, added);
        shown->accept();
    });
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.customColors()[0], added);

    // Reads the file directly. Only the earlier run's key, with its value unchanged, and no other
    // file in the directory means the confirmed colour was never written out.
    const QSettings stored(m_settingsFile, QSettings::IniFormat);
    QCOMPARE(stored.allKeys(), QStringList{ColorsKey});
    QCOMPARE(stored.value(ColorsKey).toUInt(), StoredColor);
    QCOMPARE(QDir(m_config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(m_settingsFile).fileName()});
}

void ToolkitSetupTest::standardTextsAreGerman_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("colour dialog title") << QStringLiteral("Farbauswahl");
    QTest::newRow("cancel button") << QStringLiteral("Abbrechen");
    QTest::newRow("add custom colour") << QStringLiteral("Zu benutzerdefinierten Farben &hinzufügen");
    QTest::newRow("basic colours") << QStringLiteral("Grundfar&ben");
    QTest::newRow("memo menu: copy") << QStringLiteral("&Kopieren\tStrg+C");
    QTest::newRow("memo menu: select all") << QStringLiteral("Alles auswählen\tStrg+A");
}

void ToolkitSetupTest::standardTextsAreGerman() {
    QFETCH(QString, text);
    // Each row opens the dialog and the menu again to gather the texts.
    const QStringList texts = StandardTexts();
    // On failure, the message lists every gathered text separated by " | ".
    QVERIFY2(texts.contains(text), qPrintable(texts.join(QStringLiteral(" | "))));
}

QTEST_MAIN(ToolkitSetupTest)
#include "tst_toolkit_setup.moc"
