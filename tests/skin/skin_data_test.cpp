/*
 * Tests the stored skins. It checks that their resource files are compressed and that SkinData
 * reports the same frame sizes and colours as the source skin.ini. It also checks that each style
 * sheet applies to every control kind without a style sheet warning. An unknown skin name must log
 * one exact warning and give an empty style sheet.
 */
#include "SkinControls.h"
#include "SkinData.h"
#include "SkinForm.h"
#include "SkinMemo.h"
#include "SkinTrackBar.h"

#include <QRegularExpression>
#include <QResource>
#include <QSettings>
#include <QTest>

class SkinDataTest : public QObject {
    Q_OBJECT
private slots:
    void storedSkinIsCompressed_data();
    void storedSkinIsCompressed();
    void frameValuesComeFromSkinIni_data();
    void frameValuesComeFromSkinIni();
    void styleSheetParses_data();
    void styleSheetParses();
    void unknownSkinIsReported();
};

void SkinDataTest::storedSkinIsCompressed_data() {
    QTest::addColumn<QString>("path");
    // Every skin is paired with both of its files, and each row is named after the resource path.
    for (const char *skin : {"pipetto", "generator-memo"})
        for (const char *file : {"skin.ini", "skin.qss"}) {
            const QString path = QStringLiteral(":/skins/%1/%2").arg(skin, file);
            QTest::newRow(qPrintable(path)) << path;
        }
}

void SkinDataTest::storedSkinIsCompressed() {
    QFETCH(QString, path);
    const QResource resource(path);
    QVERIFY2(resource.isValid(), qPrintable(path));
    // A nonzero uncompressed size shows that the entry has content before its compression is
    // checked.
    QVERIFY(resource.uncompressedSize() > 0);
    QCOMPARE_NE(resource.compressionAlgorithm(), QResource::NoCompression);
}

void SkinDataTest::frameValuesComeFromSkinIni_data() {
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QString>("sourceIni");
    // Each path joins adjacent string literals, so these macros must expand to string literals.
    QTest::newRow("program skin") << "pipetto" << PIPETTO_SOURCE_DIR "/resources/skins/pipetto/skin.ini";
    QTest::newRow("test skin") << "test-odd" << SKIN_TEST_SOURCE_DIR "/skins/test-odd/skin.ini";
}

void SkinDataTest::frameValuesComeFromSkinIni() {
    QFETCH(QString, skin);
    QFETCH(QString, sourceIni);
    QVERIFY(QFile::exists(sourceIni));
    // Reads the source ini directly, so the expected values do not depend on SkinData's own
    // parsing.
    const QSettings ini(sourceIni, QSettings::IniFormat);
    const SkinData data(skin);

    // A key absent from the ini is compared against -1.
    const auto metric = [&ini](const char *key) {
        const QVariant value = ini.value(QLatin1String("Frame/") + QLatin1String(key));
        return value.isValid() ? value.toInt() : -1;
    };
    QCOMPARE(data.borderWidth(), metric("BorderWidth"));
    QCOMPARE(data.captionHeight(), metric("CaptionHeight"));
    QCOMPARE(data.buttonSize(), metric("ButtonSize"));
    QCOMPARE(data.buttonSpacing(), metric("ButtonSpacing"));
    QCOMPARE(data.buttonMargin(), metric("ButtonMargin"));

    const auto color = [&ini](const char *key) {
        return QColor::fromString(ini.value(QLatin1String("Colors/") + QLatin1String(key)).toString());
    };
    const QList<std::pair<QColor, QColor>> colors = {
        {data.faceColor(), color("Face")},
        {data.borderColor(), color("Border")},
        {data.captionColor(), color("Caption")},
        {data.captionInactiveColor(), color("CaptionInactive")},
        {data.captionTextColor(), color("CaptionText")},
        {data.captionInactiveTextColor(), color("CaptionInactiveText")},
        {data.buttonHoverColor(), color("ButtonHover")},
        {data.buttonPressedColor(), color("ButtonPressed")},
        {data.closeHoverColor(), color("CloseHover")},
    };
    for (const auto &[loaded, stored] : colors) {
        QVERIFY(stored.isValid());
        QCOMPARE(loaded, stored);
    }
}

void SkinDataTest::styleSheetParses_data() {
    QTest::addColumn<QString>("skin");
    QTest::newRow("program skin") << "pipetto";
    QTest::newRow("value box skin") << "generator-memo";
}

// Qt drops a whole style sheet that it cannot parse, with a warning.
void SkinDataTest::styleSheetParses() {
    QFETCH(QString, skin);
    // Any warning that mentions "style sheet" or "stylesheet", in any case, fails the test, and
    // that includes Qt's warning for a sheet it cannot parse.
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("style ?sheet"), QRegularExpression::CaseInsensitiveOption));
    const SkinData data(skin);
    QVERIFY(!data.styleSheet().trimmed().isEmpty());

    // A separate pipetto skin draws the frame, so the skin under test supplies only the style
    // sheet.
    SkinData frame(QStringLiteral("pipetto"));
    SkinForm form(&frame, QSize(300, 200), SkinForm::SystemMenu);
    form.setStyleSheet(data.styleSheet());
    // One control of each kind, so that selectors for every class are matched.
    const QList<QWidget *> controls = {
        new SkinGroupBox(QStringLiteral("Gruppe:"), form.client()),
        new SkinPanel(form.client()),
        new SkinButton(QStringLiteral("OK"), form.client()),
        new SkinRadioBox(QStringLiteral("HTML"), 1, form.client()),
        new SkinStatusPanel(form.client()),
        new SkinPopupMenu(form.client()),
        new SkinMemo(form.client()),
        new SkinTrackBar(form.client()),
    };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Polishing applies the sheet to each control, so a parse warning would appear by this point
    // at the latest.
    for (QWidget *control : controls)
        control->ensurePolished();
}

void SkinDataTest::unknownSkinIsReported() {
    // The exact message must be logged, or the test fails.
    QTest::ignoreMessage(QtWarningMsg, "No stored skin named \"no-such-skin\"");
    const SkinData data(QStringLiteral("no-such-skin"));
    QVERIFY(data.styleSheet().isEmpty());
}

QTEST_MAIN(SkinDataTest)
#include "skin_data_test.moc"
