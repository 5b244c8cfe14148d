// The pure parts of the Wayland backend: pictures out of screen-cast
// buffers, the pointer's place, and the stored permission token.

#include "RestoreToken.h"
#include "ScreenCastFrame.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::wayland;

// QTest data columns of these types need them declared as metatypes, or addColumn and QFETCH do
// not compile.
Q_DECLARE_METATYPE(platform::ScreenRect)
Q_DECLARE_METATYPE(platform::ScreenPoint)
Q_DECLARE_METATYPE(std::vector<platform::wayland::MonitorLayout>)
Q_DECLARE_METATYPE(std::vector<platform::ScreenRect>)

namespace {

// A BGRx picture whose pixel (x, y) is red x, green y, blue 7, with `padding`
// bytes after each row and the x byte set to 0xEE, as compositors leave it.
struct Picture {
    int width;
    int height;
    // Bytes per row: four per pixel plus the padding, e.g. 20 * 4 + 12 = 92.
    int stride;
    std::vector<std::uint8_t> bytes;

    // Every byte starts as 0xAB, so the padding keeps that value and a read that strays into it
    // gives a wrong colour. Each pixel is then written in memory order blue 7, green y, red x and
    // the unused fourth byte; x and y are cut to a byte, so colours are distinct only while width
    // and height stay under 256. For width 20 and padding 12, pixel (3, 2) starts at byte 2 * 92 +
    // 3 * 4 = 196.
    Picture(int w, int h, int padding = 0)
        : width(w), height(h), stride(w * 4 + padding), bytes(stride * h, 0xAB) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t *p = &bytes[y * stride + x * 4];
                p[0] = 7;
                p[1] = std::uint8_t(y);
                p[2] = std::uint8_t(x);
                p[3] = 0xEE;
            }
    }
    // The view gets a pointer to `bytes` along with size and stride, placed at `area` on the
    // desktop.
    FrameView at(ScreenRect area) const { return {bytes.data(), width, height, stride, area}; }
};

// Picture pixel (x, y) as a correct read reports it: red in the low byte, then green, then blue,
// so (3, 2) is 0x070203.
ColorRef expected(int x, int y) {
    return ColorRef(x) | ColorRef(y) << 8 | ColorRef(7) << 16;
}

} // namespace

class ScreenCastTest : public QObject {
    Q_OBJECT

private slots:
    // Columns: the buffer chunk's offset, size, stride and corrupted flag, the bytes mapped, and
    // the row stride the picture must be read with, 0 where it must not be read at all. No stride
    // given means 10 * 4 = 40; 188 bytes with 48-byte rows is short of 4 * 48 = 192 yet accepted;
    // 64 + 160 fills a 224-byte mapping exactly; 120 bytes hold only three rows; a 36-byte stride
    // is under 40; 200 starts past a 160-byte mapping and 32 + 160 = 192 ends past it.
    void wholePicture_data() {
        QTest::addColumn<quint32>("offset");
        QTest::addColumn<quint32>("size");
        QTest::addColumn<int>("stride");
        QTest::addColumn<bool>("corrupted");
        QTest::addColumn<int>("mapped");
        QTest::addColumn<int>("want");
        // A 10 x 4 picture: rows of 40 bytes.
        QTest::newRow("whole, own stride") << 0u << 160u << 40 << false << 160 << 40;
        QTest::newRow("whole, no stride given") << 0u << 160u << 0 << false << 160 << 40;
        QTest::newRow("padded rows") << 0u << 188u << 48 << false << 192 << 48;
        QTest::newRow("behind an offset") << 64u << 160u << 40 << false << 224 << 40;
        QTest::newRow("pointer only: no pixels") << 0u << 0u << 40 << false << 160 << 0;
        QTest::newRow("one row short") << 0u << 120u << 40 << false << 160 << 0;
        QTest::newRow("damaged") << 0u << 160u << 40 << true << 160 << 0;
        QTest::newRow("rows narrower than the picture") << 0u << 160u << 36 << false << 160 << 0;
        QTest::newRow("offset beyond the mapping") << 200u << 160u << 40 << false << 160 << 0;
        QTest::newRow("chunk beyond the mapping") << 32u << 160u << 40 << false << 160 << 0;
    }
    // The chunk is built as {offset, size, stride, corrupted} for a 10 x 4 picture, and the stride
    // returned is compared as is.
    void wholePicture() {
        QFETCH(quint32, offset);
        QFETCH(quint32, size);
        QFETCH(int, stride);
        QFETCH(bool, corrupted);
        QFETCH(int, mapped);
        QFETCH(int, want);
        QCOMPARE(wholePictureStride({offset, size, stride, corrupted}, std::size_t(mapped), 10, 4), want);
    }

    // The same 20 x 10 picture placed at the origin and on a monitor to the right that reaches
    // above y = 0; the rectangles' right and bottom are exclusive, so each point one past an edge
    // must be unreadable.
    void pixelsOfAMonitorElsewhere_data() {
        QTest::addColumn<ScreenRect>("area");
        QTest::addColumn<ScreenPoint>("point");
        QTest::addColumn<bool>("readable");
        const ScreenRect left{0, 0, 20, 10};
        const ScreenRect right{1280, -5, 1300, 5};
        QTest::newRow("first pixel") << left << ScreenPoint{0, 0} << true;
        QTest::newRow("last pixel") << left << ScreenPoint{19, 9} << true;
        QTest::newRow("right of it") << left << ScreenPoint{20, 0} << false;
        QTest::newRow("below it") << left << ScreenPoint{0, 10} << false;
        QTest::newRow("second monitor's first pixel") << right << ScreenPoint{1280, -5} << true;
        QTest::newRow("second monitor's last pixel") << right << ScreenPoint{1299, 4} << true;
        QTest::newRow("left of the second monitor") << right << ScreenPoint{1279, 0} << false;
        QTest::newRow("above the second monitor") << right << ScreenPoint{1285, -6} << false;
    }
    // The 12 padding bytes give a stride of 92 instead of 80, so ignoring the stride would read
    // wrong pixels. The expected colour is taken at the point minus the area's top-left: (1299, 4)
    // on the right area is picture pixel (19, 9).
    void pixelsOfAMonitorElsewhere() {
        QFETCH(ScreenRect, area);
        QFETCH(ScreenPoint, point);
        QFETCH(bool, readable);
        const Picture picture(20, 10, 12);
        const ColorRef colour = pixelAt(picture.at(area), point);
        QCOMPARE(colour, readable ? expected(point.x - area.left, point.y - area.top) : CLR_INVALID);
    }

    // The area claims 20 x 10 but the buffer holds 8 x 6 pixels, so points inside the area but
    // outside the picture, like (8, 5), must read as invalid.
    void pictureSmallerThanItsMonitorReadsNoFurther() {
        const Picture picture(8, 6);
        const FrameView frame = picture.at({0, 0, 20, 10});
        QCOMPARE(pixelAt(frame, {7, 5}), expected(7, 5));
        QCOMPARE(pixelAt(frame, {8, 5}), CLR_INVALID);
        QCOMPARE(pixelAt(frame, {7, 6}), CLR_INVALID);
        QCOMPARE(pixelAt(FrameView{}, {0, 0}), CLR_INVALID); // no picture yet
    }

    // The two numbers are added to the monitor's left and top: 1280 + 15 = 1295 and -200 + 30 =
    // -170.
    void pointerOnASecondMonitor() {
        QCOMPARE(cursorOnScreen({1280, -200, 3200, 880}, 15, 30), (ScreenPoint{1295, -170}));
    }

    // Physical pixels wherever the desktop lays monitors out in logical ones.
    void monitorsInPhysicalPixels_data() {
        // Each MonitorLayout pairs a rectangle in layout coordinates with the stream's pixel size;
        // `areas` are the expected physical rectangles, and the point pair with `scale` checks
        // toPhysical. At 150 %, (101, 11) times 1.5 is (151.5, 16.5), expected as (152, 17). With
        // 200 % beside 100 %, the second monitor starts at 2560, where the first one's physical
        // pixels end, though its layout left is 1280; with 100 % beside 200 %, it starts at 1024 *
        // 2 = 2048 and (1034, 5) lands at (2068, 10). A 0 x 0 stream size leaves the rectangle as
        // laid out, at scale 1.
        QTest::addColumn<std::vector<MonitorLayout>>("monitors");
        QTest::addColumn<std::vector<ScreenRect>>("areas");
        QTest::addColumn<ScreenPoint>("layoutPoint");
        QTest::addColumn<ScreenPoint>("physicalPoint");
        QTest::addColumn<double>("scale");
        QTest::newRow("one monitor at its own size")
            << std::vector<MonitorLayout>{{{0, 0, 1280, 800}, 1280, 800}}
            << std::vector<ScreenRect>{{0, 0, 1280, 800}} << ScreenPoint{441, 183} << ScreenPoint{441, 183}
            << 1.0;
        QTest::newRow("one monitor at 200 %") << std::vector<MonitorLayout>{{{0, 0, 1280, 800}, 2560, 1600}}
                                              << std::vector<ScreenRect>{{0, 0, 2560, 1600}}
                                              << ScreenPoint{441, 183} << ScreenPoint{882, 366} << 2.0;
        QTest::newRow("one monitor at 150 %") << std::vector<MonitorLayout>{{{0, 0, 1280, 720}, 1920, 1080}}
                                              << std::vector<ScreenRect>{{0, 0, 1920, 1080}}
                                              << ScreenPoint{101, 11} << ScreenPoint{152, 17} << 1.5;
        QTest::newRow("laid out in their own pixels (any scale)")
            << std::vector<MonitorLayout>{{{0, 0, 2560, 1600}, 2560, 1600},
                                          {{2560, 0, 3840, 1024}, 1280, 1024}}
            << std::vector<ScreenRect>{{0, 0, 2560, 1600}, {2560, 0, 3840, 1024}} << ScreenPoint{2600, 10}
            << ScreenPoint{2600, 10} << 1.0;
        // The scaled one left of the other: from 1280 * 2 on, not overlapping it.
        QTest::newRow("200 % beside 100 %")
            << std::vector<MonitorLayout>{{{0, 0, 1280, 800}, 2560, 1600}, {{1280, 0, 2304, 768}, 1024, 768}}
            << std::vector<ScreenRect>{{0, 0, 2560, 1600}, {2560, 0, 3584, 768}} << ScreenPoint{1290, 20}
            << ScreenPoint{2570, 20} << 1.0;
        QTest::newRow("100 % beside 200 %")
            << std::vector<MonitorLayout>{{{0, 0, 1024, 768}, 1024, 768}, {{1024, 0, 2304, 800}, 2560, 1600}}
            << std::vector<ScreenRect>{{0, 0, 1024, 768}, {2048, 0, 4608, 1600}} << ScreenPoint{1034, 5}
            << ScreenPoint{2068, 10} << 2.0;
        QTest::newRow("format not known yet")
            << std::vector<MonitorLayout>{{{0, 0, 1280, 800}, 0, 0}}
            << std::vector<ScreenRect>{{0, 0, 1280, 800}} << ScreenPoint{5, 5} << ScreenPoint{5, 5} << 1.0;
    }
    void monitorsInPhysicalPixels() {
        QFETCH(std::vector<MonitorLayout>, monitors);
        QFETCH(std::vector<ScreenRect>, areas);
        QFETCH(ScreenPoint, layoutPoint);
        QFETCH(ScreenPoint, physicalPoint);
        QFETCH(double, scale);
        // Compared one monitor at a time so a failure names the monitor and its rectangle.
        const std::vector<ScreenRect> got = physicalAreas(monitors);
        QCOMPARE(got.size(), areas.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            QVERIFY2(got[i] == areas[i], qPrintable(QStringLiteral("monitor %1: %2,%3-%4,%5")
                                                        .arg(i)
                                                        .arg(got[i].left)
                                                        .arg(got[i].top)
                                                        .arg(got[i].right)
                                                        .arg(got[i].bottom)));
        const std::optional<PhysicalPoint> physical = toPhysical(monitors, layoutPoint);
        QVERIFY(physical);
        QCOMPARE(physical->point, physicalPoint);
        QCOMPARE(physical->scale, scale);
        QCOMPARE(toPhysical(monitors, {-1, -1}), std::nullopt); // on no monitor
    }

    // In these rows a lost PipeWire or a changed screen means casting again whether or not the
    // session closed; a closed session alone means staying ended, and an ending with no cause
    // means asking again.
    void afterACaptureEnded_data() {
        QTest::addColumn<bool>("pipewireLost");
        QTest::addColumn<bool>("screenChanged");
        QTest::addColumn<bool>("sessionClosed");
        QTest::addColumn<int>("want");
        const int again = int(AfterEnd::CastAgain);
        QTest::newRow("PipeWire restarted") << true << false << false << again;
        QTest::newRow("PipeWire restarted, the session closed with it") << true << false << true << again;
        QTest::newRow("a monitor plugged, the session closed") << false << true << true << again;
        QTest::newRow("the mode changed, the stream ended") << false << true << false << again;
        QTest::newRow("the user stopped sharing") << false << false << true << int(AfterEnd::StayEnded);
        QTest::newRow("the stream ended, nobody says why")
            << false << false << false << int(AfterEnd::AskAgain);
    }
    void afterACaptureEnded() {
        QFETCH(bool, pipewireLost);
        QFETCH(bool, screenChanged);
        QFETCH(bool, sessionClosed);
        QFETCH(int, want);
        // The enum goes through int because the data column is int; the causes are passed in the
        // order pipewireLost, screenChanged, sessionClosed.
        QCOMPARE(int(afterEnd({pipewireLost, screenChanged, sessionClosed})), want);
    }

    // The corner rows overlap the monitor by 4 columns and 3 rows: x 100..103, y 50..52 at the top
    // left, and x 116..119, y 57..59 at the bottom right. "beside it" starts at x = 120, the
    // monitor's exclusive right, so nothing overlaps.
    void copyClipsToTheMonitor_data() {
        QTest::addColumn<ScreenRect>("src");
        QTest::addColumn<bool>("copied");
        // The monitor is (100, 50)-(120, 60); the destination is 8 x 6.
        QTest::newRow("inside") << ScreenRect{105, 52, 113, 58} << true;
        QTest::newRow("over the top-left corner") << ScreenRect{96, 47, 104, 53} << true;
        QTest::newRow("over the bottom-right corner") << ScreenRect{116, 57, 124, 63} << true;
        QTest::newRow("beside it") << ScreenRect{120, 50, 128, 56} << false;
    }
    // Every one of the 48 destination pixels is checked: inside the monitor it must be alpha 0xff
    // with red, green and blue from the picture, e.g. monitor point (101, 51) gives 0xff010107;
    // outside, the 0x12345678 fill must remain. The 4 padding bytes make the stride 84.
    void copyClipsToTheMonitor() {
        QFETCH(ScreenRect, src);
        QFETCH(bool, copied);
        const Picture picture(20, 10, 4);
        const ScreenRect area{100, 50, 120, 60};
        std::vector<std::uint32_t> dest(8 * 6, 0x12345678u);
        QCOMPARE(copyFrom(picture.at(area), src, dest.data(), 8, 6), copied);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const ScreenPoint p{src.left + x, src.top + y};
                const std::uint32_t want = area.contains(p)
                                               ? 0xff000000u | std::uint32_t(p.x - area.left) << 16 |
                                                     std::uint32_t(p.y - area.top) << 8 | 7u
                                               : 0x12345678u; // untouched outside the monitor
                QVERIFY2(dest[y * 8 + x] == want, qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
            }
    }

    // A null array unsets the variable. A relative XDG_STATE_HOME is treated like none, falling
    // back to HOME plus .local/state; with neither variable the path is empty.
    void tokenPath_data() {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("want");
        QTest::newRow("state home") << QByteArray("/s") << QByteArray("/h") << "/s/pipetto/screencast-token";
        QTest::newRow("no state home")
            << QByteArray() << QByteArray("/h") << "/h/.local/state/pipetto/screencast-token";
        QTest::newRow("relative state home")
            << QByteArray("s") << QByteArray("/h") << "/h/.local/state/pipetto/screencast-token";
        QTest::newRow("nothing") << QByteArray() << QByteArray() << "";
    }
    // Both variables are put back before the QCOMPARE, so a failing row cannot leave them changed
    // for later tests.
    void tokenPath() {
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, want);
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        const QByteArray savedHome = qgetenv("HOME");
        // Null means unset, so an empty but non-null value would set the variable to the empty
        // string instead.
        auto set = [](const char *name, const QByteArray &value) {
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
        };
        set("XDG_STATE_HOME", stateHome);
        set("HOME", home);
        const std::string path = restoreTokenPath();
        set("XDG_STATE_HOME", savedState);
        set("HOME", savedHome);
        QCOMPARE(QString::fromStdString(path), want);
    }

    // Writes a long token, loosens the folder to 0755, then writes a shorter one: reading exactly
    // "second" shows no tail of the first is left, and the modes show the write made the folder
    // 0700 again and the file 0600.
    void tokenIsKeptPrivateAndReplacedWhole() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // Missing folders are created; one that is there is made private.
        const std::string folder = scratch.filePath(QStringLiteral("state/pipetto")).toStdString();
        const std::string path = folder + "/screencast-token";
        std::string problem;
        // The folder does not exist yet, so the read finds nothing and reports no problem.
        QCOMPARE(readRestoreToken(path, problem), std::nullopt);
        QCOMPARE(problem, std::string()); // none yet is no problem
        std::string error;
        QVERIFY2(writeRestoreToken(path, "first-token-which-is-longer", error), error.c_str());
        QCOMPARE(readRestoreToken(path, problem), std::optional<std::string>("first-token-which-is-longer"));
        // Loosened so the next write has to make the folder private again.
        QVERIFY(chmod(folder.c_str(), 0755) == 0);
        QVERIFY2(writeRestoreToken(path, "second", error), error.c_str());
        QCOMPARE(readRestoreToken(path, problem), std::optional<std::string>("second"));
        struct stat file {};
        struct stat dir {};
        QVERIFY(stat(path.c_str(), &file) == 0 && stat(folder.c_str(), &dir) == 0);
        QCOMPARE(file.st_mode & 0777, 0600u);
        QCOMPARE(dir.st_mode & 0777, 0700u);
        QCOMPARE(QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("screencast-token")}); // no temporary left behind

        // A token the desktop refuses is forgotten; forgetting none is no fault.
        QVERIFY2(forgetRestoreToken(path, error), error.c_str());
        QCOMPARE(readRestoreToken(path, problem), std::nullopt);
        QVERIFY2(forgetRestoreToken(path, error), error.c_str());
    }

    // What editors and `echo` write around a token is not part of it; what
    // cannot be a token is ignored, naming the file.
    void tokenIsReadLeniently_data() {
        // The NUL row gives its length, 10, since the char* constructor alone would stop at the
        // NUL and drop "-58f4". The 300-byte row is one plain word and must be refused for its
        // length alone.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("want"); // empty: ignored
        const QString token = QStringLiteral("0b2c6a1e-58f4-4c86-9a43-2a3e0f1c7d55");
        QTest::newRow("as written") << token.toLatin1() << token;
        QTest::newRow("final newline") << (token + "\n").toLatin1() << token;
        QTest::newRow("white space around") << (" \t" + token + "\r\n\n").toLatin1() << token;
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("only white space") << QByteArray(" \n") << QString();
        QTest::newRow("NUL inside") << QByteArray("0b2c\0-58f4", 10) << QString();
        QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\xc3") << QString();
        QTest::newRow("space inside") << QByteArray("0b2c 58f4") << QString();
        QTest::newRow("far too long") << QByteArray(300, 'a') << QString();
    }
    // Writes the bytes as they are, then expects either the trimmed token and no problem, or no
    // token and a problem naming the file.
    void tokenIsReadLeniently() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, want);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString path = scratch.filePath(QStringLiteral("screencast-token"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        std::string problem;
        const std::optional<std::string> token = readRestoreToken(path.toStdString(), problem);
        if (want.isEmpty()) {
            QCOMPARE(token, std::nullopt);
            QCOMPARE(problem, "the screen-cast permission in " + path.toStdString() +
                                  " is not used: it holds no token");
        } else {
            QCOMPARE(token, std::optional(want.toStdString()));
            QCOMPARE(problem, std::string());
        }
    }

    // Only a regular file of the user's, in a folder of the user's that
    // nobody else may change, reached without a link, is trusted; the rest is
    // ignored at once (a FIFO would otherwise hold the program) with a line.
    void tokenIsTrustedOnlyWhereNobodyElseCouldPutIt_data() {
        // `setup` names one breakage that the test below makes to a good token; `why` is the
        // reason its problem message must end with.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("why");
        QTest::newRow("FIFO") << "fifo"
                              << "it is not a regular file";
        QTest::newRow("link to a token") << "file link"
                                         << "it is a link";
        QTest::newRow("folder is a link") << "folder link"
                                          << "its folder is a link or no folder";
        QTest::newRow("folder writable by all") << "folder 0777"
                                                << "other users may change its folder";
        QTest::newRow("folder writable by the group") << "folder 0770"
                                                      << "other users may change its folder";
        QTest::newRow("folder of another user") << "foreign folder"
                                                << "its folder belongs to another user";
        QTest::newRow("file of another user") << "foreign file"
                                              << "it belongs to another user";
    }
    // Starts from a good token in a 0700 folder and breaks one condition per row. Reads go through
    // `folder`, which the folder-link row points at a link to the real folder and the
    // foreign-folder row, without root, at /usr.
    void tokenIsTrustedOnlyWhereNobodyElseCouldPutIt() {
        QFETCH(QString, setup);
        QFETCH(QString, why);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const std::string root = scratch.path().toStdString();
        const std::string real = root + "/real";
        QVERIFY(mkdir(real.c_str(), 0700) == 0);
        std::string folder = real;
        std::string error;
        QVERIFY2(writeRestoreToken(real + "/screencast-token", "token", error), error.c_str());
        const bool asRoot = geteuid() == 0;
        if (setup == "fifo") {
            QVERIFY(unlink((real + "/screencast-token").c_str()) == 0);
            QVERIFY(mkfifo((real + "/screencast-token").c_str(), 0600) == 0);
        } else if (setup == "file link") {
            QVERIFY(rename((real + "/screencast-token").c_str(), (real + "/elsewhere").c_str()) == 0);
            QVERIFY(symlink("elsewhere", (real + "/screencast-token").c_str()) == 0);
        } else if (setup == "folder link") {
            folder = root + "/pipetto";
            QVERIFY(symlink(real.c_str(), folder.c_str()) == 0);
        } else if (setup.startsWith("folder 0")) {
            // setup.mid(7) skips "folder ", leaving the octal text: "0777" read in base 8 is 511,
            // "0770" is 504.
            QVERIFY(chmod(real.c_str(), mode_t(setup.mid(7).toUInt(nullptr, 8))) == 0);
        } else if (setup.startsWith("foreign")) {
            // As root, hand it to another user; otherwise a folder of root's stands in.
            const uid_t nobody = 65534;
            const std::string owned = setup == "foreign folder" ? real : real + "/screencast-token";
            // As root the file or folder is handed to the uid in `nobody`; otherwise only the
            // folder case can be made, and the file case is skipped.
            if (asRoot)
                QVERIFY(chown(owned.c_str(), nobody, nobody) == 0);
            else if (setup == "foreign folder")
                folder = "/usr";
            else
                QSKIP("a file of another user needs root to make");
        }
        const std::string path = folder + "/screencast-token";
        std::string problem;
        QCOMPARE(readRestoreToken(path, problem), std::nullopt);
        QCOMPARE(QString::fromStdString(problem),
                 QString::fromStdString("the screen-cast permission in " + path + " is not used: ") + why);
    }

    // A linked folder is neither made private nor written into.
    void tokenIsNotWrittenThroughALink() {
        // The target starts at 0755 with no files; after the refused write it must still be 0755
        // and empty, the error must name the link, and forgetting through the link must fail too.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const std::string target = scratch.path().toStdString() + "/target";
        const std::string link = scratch.path().toStdString() + "/pipetto";
        QVERIFY(mkdir(target.c_str(), 0755) == 0 && symlink(target.c_str(), link.c_str()) == 0);
        std::string error;
        QVERIFY(!writeRestoreToken(link + "/screencast-token", "token", error));
        QVERIFY2(error.find(link) != std::string::npos, error.c_str());
        struct stat status {};
        QVERIFY(stat(target.c_str(), &status) == 0);
        QCOMPARE(status.st_mode & 0777, 0755u);
        QCOMPARE(QDir(QString::fromStdString(target)).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(!forgetRestoreToken(link + "/screencast-token", error));
    }

    // A regular file named like the folder means the folder cannot be made; the error must contain
    // that name.
    void tokenWriteFailureSaysWhy() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // A file where the folder should be.
        QFile blocker(scratch.filePath(QStringLiteral("pipetto")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        std::string error;
        QVERIFY(!writeRestoreToken(blocker.fileName().toStdString() + "/screencast-token", "t", error));
        QVERIFY2(error.find("pipetto") != std::string::npos, error.c_str());
    }
};

QTEST_GUILESS_MAIN(ScreenCastTest)
#include "tst_screencast.moc"
