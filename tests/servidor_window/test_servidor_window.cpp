// The data server window, driven under the offscreen platform against the real HTTP
// service on loopback: states, refused starts, serving, closing, the settings button.
#include "LoopbackPort.h"
#include "ServidorMain.h"
#include "TestFiles.h"
#include "UServidor.h"
#include "Wire.h"

#include <cerrno>
#include <cstring>

#include <httplib.h>

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>
#include <thread>

namespace {

// The window with its error box replaced by a recorder, on a desktop with a notification
// area unless told otherwise (none means the desktop's own answer).
class RecordingServidor : public TfrmServidor {
public:
    using TfrmServidor::TfrmServidor;
    // Collects, in order, every text the window would have put in its error box, so tests can
    // check both how many errors a press produced and their exact words.
    QStringList errors;
    // Starts as true; false forces the path for a desktop without a notification area, and nullopt
    // hands the question to the base class's own answer.
    std::optional<bool> tray = true;

protected:
    // Records the text instead of showing it, so a press that fails returns to the test with the
    // message available in errors.
    void showErrorBox(const QString& text) override { errors << text; }
    // Only an empty optional reaches the base class; any set value overrides whatever the desktop
    // reports.
    bool trayDisponivel() const override { return tray ? *tray : TfrmServidor::trayDisponivel(); }
};

// A port for the settings file, kept from everyone else until the run ends (the window's
// service binds it all the same).
quint16 freePort()
{
    // The deque is static, so every reservation lives until the test program exits; emplace_back
    // on a deque leaves earlier elements where they are, so ports already handed out stay
    // reserved.
    static std::deque<testsupport::ReservedPort> kept;
    return quint16(kept.emplace_back().port());
}

// True when a fresh listener can bind the port on IPv4 loopback; the probe closes when it goes out
// of scope, so the check itself leaves the port free. Used after a stop to show that the service
// let the port go.
bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// Status of an echo to the pooler with the given credentials, and the echo itself.
struct EchoResult {
    // Stays -1 when no response arrived at all (nobody listening, or a timeout), which the tests
    // use to tell a closed port apart from any HTTP status.
    int status = -1;
    std::string echo;
};

// Posts an encoded Echo request to the pooler path with basic authentication; the body is decoded
// only on 200, so for 401 and the like echo stays empty.
EchoResult echo(int port, const std::string& user, const std::string& password)
{
    httplib::Client cli("127.0.0.1", port);
    cli.set_basic_auth(user.c_str(), password.c_str());
    // The integer overloads take seconds, so a dead or stuck server fails the call within 5 plus
    // 10 seconds instead of hanging the test.
    cli.set_connection_timeout(5);
    cli.set_read_timeout(10);
    wire::Request req;
    req.op = wire::Operation::Echo;
    auto res = cli.Post(wire::kPoolerPath, wire::encodeRequest(req), "application/json");
    EchoResult out;
    if (!res)
        return out;
    out.status = res->status;
    if (res->status == 200)
        out.echo = wire::decodeResponse(wire::Operation::Echo, res->body).echo;
    return out;
}

} // namespace

// Stands in for the desktop's handler of local files.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // The slot's name is the "open" passed to setUrlHandler below; QDesktopServices calls it with
    // each URL it is asked to open.
    void open(const QUrl& url) { urls << url; }
};

// init and cleanup give every test function a fresh temporary directory; ini points into it but
// the file exists only once a test writes it, which the refused-start and settings-button tests
// rely on.
class TestServidorWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString ini;

    // Truncates and rewrites the whole file. QVERIFY in this helper returns only from the helper,
    // so a failed open is recorded while the calling test goes on.
    void writeSettings(const QString& text)
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    void writeService(quint16 port, const QString& user = "svc", const QString& password = "s3gr3do")
    {
        // The first arg fills %1 with the port and the second fills %2, %3 and %4 in turn. For
        // port 5000 and the defaults this gives PortaDW=5000, UsuarioDW=svc, SenhaDW=s3gr3do and
        // BD=<temp dir>/none.db.
        writeSettings(QStringLiteral("[PCServidor]\nPortaDW=%1\nUsuarioDW=%2\nSenhaDW=%3\n"
                                     "[BancoDados]\nDriver=SQLite\nBD=%4/none.db\n")
                          .arg(port)
                          .arg(user, password, dir->path()));
    }

    // The three states of the window as the operator sees them.
    static void verifyStopped(RecordingServidor& w)
    {
        // Stopped: the window is up and restored, the tray icon is hidden, and the button offers
        // to start.
        QVERIFY(!w.service().isRunning());
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        QVERIFY(!w.TrayIcon1->isVisible());
        QCOMPARE(w.btnStatus->text(), QStringLiteral("Iniciar Servidor"));
    }
    static void verifyRunningHidden(RecordingServidor& w)
    {
        // Running while hidden: the window is invisible but its state still carries the minimised
        // bit, and the tray icon is the operator's only way back.
        QVERIFY(w.service().isRunning());
        QVERIFY(!w.isVisible());
        QVERIFY(w.windowState() & Qt::WindowMinimized);
        QVERIFY(w.TrayIcon1->isVisible());
        QCOMPARE(w.btnStatus->text(), QStringLiteral("Parar Servidor"));
    }
    static void verifyRunningShown(RecordingServidor& w)
    {
        // Running and shown again: visible, no longer minimised, the tray icon withdrawn, and the
        // button offers to stop.
        QVERIFY(w.service().isRunning());
        QVERIFY(w.isVisible());
        QVERIFY(!(w.windowState() & Qt::WindowMinimized));
        QVERIFY(!w.TrayIcon1->isVisible());
        QCOMPARE(w.btnStatus->text(), QStringLiteral("Parar Servidor"));
    }
    // Without a notification area: running, minimised on the taskbar, still reachable.
    static void verifyRunningMinimised(RecordingServidor& w)
    {
        QVERIFY(w.service().isRunning());
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());
        QVERIFY(!w.TrayIcon1->isVisible());
        QCOMPARE(w.btnStatus->text(), QStringLiteral("Parar Servidor"));
    }
    static void restore(RecordingServidor& w)
    {
        // processEvents delivers the state change before the caller's checks, so the window's
        // reaction to leaving the minimised state has already run.
        w.showNormal();
        QCoreApplication::processEvents();
    }
    // The offscreen desktop has no real tray to click, so the signal is emitted directly as a
    // double click would emit it.
    static void doubleClickTray(RecordingServidor& w) { emit w.TrayIcon1->activated(QSystemTrayIcon::DoubleClick); }
    static void minimise(RecordingServidor& w)
    {
        // Adds the minimised bit and keeps any other state bits; the processed events let a
        // running window react by hiding into the tray.
        w.setWindowState(w.windowState() | Qt::WindowMinimized);
        QCoreApplication::processEvents();
    }
    // A window whose service the operator started on port with the pair svc/s3gr3do;
    // started means hidden in the notification area (minimised without one) and answering.
    std::unique_ptr<RecordingServidor> startedWindow(quint16 port, std::optional<bool> tray = true)
    {
        writeService(port);
        auto w = std::make_unique<RecordingServidor>(ini);
        // Set before the press, so the start already sees the chosen answer about a notification
        // area.
        w->tray = tray;
        w->show();
        QTest::mouseClick(w->btnStatus, Qt::LeftButton);
        // A refused start is only logged here; each caller checks errors or the window state
        // itself.
        if (!w->errors.isEmpty())
            qWarning("start refused: %s", qPrintable(w->errors.join('\n')));
        QCoreApplication::processEvents();
        return w;
    }
    // Serving means an echo with the pair written by writeService gets a 200.
    static bool serving(quint16 port) { return echo(port, "svc", "s3gr3do").status == 200; }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        ini = dir->filePath(QStringLiteral("Config_Servidor.ini"));
    }
    // Removes the temporary directory with every file a test wrote into it.
    void cleanup() { dir.reset(); }

    void layoutOfTheWindow()
    {
        RecordingServidor w(ini);
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("Servidor"));
        // The window is a fixed 368 by 266; the panel geometries below are laid out against these
        // numbers.
        QCOMPARE(w.size(), QSize(368, 266));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(w.font().pixelSize(), 11);
        QCOMPARE(w.font().family(), QStringLiteral("Tahoma"));

        QCOMPARE(w.Panel1->geometry(), QRect(0, 0, 368, 41));
        QCOMPARE(w.Panel1->palette().color(QPalette::Window), QColor(0, 255, 0));
        QCOMPARE(w.lblTitulo->text(), QStringLiteral("SERVIDOR"));
        QVERIFY(w.lblTitulo->font().bold());
        QCOMPARE(w.lblTitulo->font().pixelSize(), 19);
        QCOMPARE(w.SpeedButton1->size(), QSize(41, 35));
        // The settings button sits at the window's left edge, within 2 pixels, and shows only an
        // icon.
        QVERIFY(w.SpeedButton1->mapTo(&w, QPoint(0, 0)).x() <= 2);
        QVERIFY(w.SpeedButton1->text().isEmpty());
        QVERIFY(!w.SpeedButton1->icon().isNull());

        // Mapped into window coordinates; the 256 by 256 picture is scaled into a 169 by 154 area.
        QCOMPARE(QRect(w.Image1->mapTo(&w, QPoint(0, 0)), w.Image1->size()), QRect(96, 47, 169, 154));
        QVERIFY(w.Image1->hasScaledContents());
        QCOMPARE(w.Image1->pixmap().size(), QSize(256, 256));

        // The bottom panel starts at y = 266 - 50 = 216, so it fills the last 50 pixels of the
        // window's height.
        QCOMPARE(w.Panel2->geometry(), QRect(0, 266 - 50, 368, 50));
        // The start/stop button's rectangle is measured relative to the bottom panel, not to the
        // window.
        QCOMPARE(QRect(w.btnStatus->mapTo(w.Panel2, QPoint(0, 0)), w.btnStatus->size()), QRect(120, 12, 121, 29));
        QCOMPARE(w.btnStatus->text(), QStringLiteral("Iniciar Servidor"));
        verifyStopped(w);
    }

    // The program's look makes the window draw in the Tahoma-metric font (the title bold),
    // not in a substitute of another width.
    void drawnInTahoma()
    {
        // QFontInfo reports the font actually resolved, while layoutOfTheWindow only checked the
        // family that was requested.
        applyWindowStyle(*qApp);
        RecordingServidor w(ini);
        w.show();
        QCOMPARE(QFontInfo(w.btnStatus->font()).family(), QStringLiteral("Tahoma"));
        QCOMPARE(QFontInfo(w.lblTitulo->font()).family(), QStringLiteral("Tahoma"));
        QVERIFY(QFontInfo(w.lblTitulo->font()).bold());
    }

    void stateTable()
    {
        // The whole cycle: stopped, minimised and restored, started (hidden), shown from the tray,
        // minimised back into the tray, shown again, then stopped.
        const quint16 port = freePort();
        writeService(port);
        RecordingServidor w(ini);
        w.show();
        verifyStopped(w);

        // Stopped, minimise: nothing added, the window minimises as usual.
        minimise(w);
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());
        QVERIFY(!w.TrayIcon1->isVisible());
        // Back to the normal state before starting, so the start begins from the ordinary stopped
        // window.
        w.setWindowState(Qt::WindowNoState);
        QCoreApplication::processEvents();

        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
        verifyRunningHidden(w);
        QCOMPARE(w.service().port(), int(port));
        QVERIFY(serving(port)); // running means serving

        doubleClickTray(w);
        verifyRunningShown(w);

        minimise(w);
        verifyRunningHidden(w);
        QVERIFY(serving(port));

        doubleClickTray(w);
        verifyRunningShown(w);

        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        QVERIFY(w.errors.isEmpty());
        verifyStopped(w);
        // Once stopped, a new listener can bind the port again.
        QVERIFY(portFree(port));
    }

    void withoutTrayTheWindowMinimisesInsteadOfHiding()
    {
        const quint16 port = freePort();
        auto w = startedWindow(port, false);
        QVERIFY(w->errors.isEmpty());
        verifyRunningMinimised(*w);
        QVERIFY(serving(port));

        restore(*w);
        verifyRunningShown(*w);

        minimise(*w);
        verifyRunningMinimised(*w);
        QVERIFY(serving(port));

        restore(*w);
        verifyRunningShown(*w);
        QTest::mouseClick(w->btnStatus, Qt::LeftButton);
        QVERIFY(w->errors.isEmpty());
        verifyStopped(*w);
        QVERIFY(portFree(port));
    }

    // The desktop these tests run on (offscreen) has no notification area: asked for real,
    // the window stays on the taskbar.
    void desktopWithoutTrayKeepsTheWindowReachable()
    {
        // With nullopt the window asks the desktop, so the expected minimise-instead-of-hide
        // result only holds where no notification area exists.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("this desktop has a notification area");
        const quint16 port = freePort();
        auto w = startedWindow(port, std::nullopt);
        QVERIFY(w->errors.isEmpty());
        verifyRunningMinimised(*w);
        restore(*w);
        verifyRunningShown(*w);
        QVERIFY(serving(port));
    }

    void stopRightAfterStart()
    {
        const quint16 port = freePort();
        writeService(port);
        RecordingServidor w(ini);
        w.show();
        // Start, show and stop run one after another with no waiting in between; the stop must
        // still succeed and release the port.
        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        doubleClickTray(w);
        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        QVERIFY(w.errors.isEmpty());
        verifyStopped(w);
        QVERIFY(portFree(port));
    }

    void refusedStart_data()
    {
        // A row's settings may hold %1, which refusedStart fills with a free port; a null settings
        // string means no file is written at all.
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("message"); // exact text, or a part of it when "partial"
        QTest::addColumn<bool>("partial");
        const QString creds = QStringLiteral("UsuarioDW=svc\nSenhaDW=pw\n");
        const QString noPair = QStringLiteral("UsuarioDW e SenhaDW");
        QTest::newRow("no user") << QStringLiteral("[PCServidor]\nPortaDW=%1\nSenhaDW=pw\n") << noPair << true;
        QTest::newRow("no password") << QStringLiteral("[PCServidor]\nPortaDW=%1\nUsuarioDW=svc\n") << noPair << true;
        QTest::newRow("empty password") << QStringLiteral("[PCServidor]\nPortaDW=%1\nUsuarioDW=svc\nSenhaDW=\n")
                                        << noPair << true;
        QTest::newRow("pair in another section")
            << QStringLiteral("[PCServidor]\nPortaDW=%1\n[BancoDados]\nUsuarioDW=svc\nSenhaDW=pw\n") << noPair << true;
        // The settings file is never created here, and the message is the same one given for a
        // missing user/password pair.
        QTest::newRow("no settings file") << QString() << noPair << true;
        // Rows with no %1 are written as they stand, and their messages are compared word for
        // word.
        QTest::newRow("port abc") << QStringLiteral("[PCServidor]\nPortaDW=abc\n") + creds
                                  << QStringLiteral("'abc' is not a valid integer value") << false;
        QTest::newRow("port 12.5") << QStringLiteral("[PCServidor]\nPortaDW=12.5\n") + creds
                                   << QStringLiteral("'12.5' is not a valid integer value") << false;
        QTest::newRow("port empty") << QStringLiteral("[PCServidor]\nPortaDW=\n") + creds
                                    << QStringLiteral("'' is not a valid integer value") << false;
        // These values parse as integers but fall outside 1 to 65535, so the message quotes the
        // value and states the range.
        QTest::newRow("port 0") << QStringLiteral("[PCServidor]\nPortaDW=0\n") + creds
                                << QStringLiteral("PortaDW = 0. Informe um número de 1 a 65535") << true;
        QTest::newRow("port 70000") << QStringLiteral("[PCServidor]\nPortaDW=70000\n") + creds
                                    << QStringLiteral("PortaDW = 70000. Informe um número de 1 a 65535") << true;
        QTest::newRow("port -1") << QStringLiteral("[PCServidor]\nPortaDW=-1\n") + creds
                                 << QStringLiteral("PortaDW = -1. Informe um número de 1 a 65535") << true;
        // Basic authentication ends the user name at the first colon: nobody could log in.
        QTest::newRow("user with a colon")
            << QStringLiteral("[PCServidor]\nPortaDW=%1\nUsuarioDW=svc:1\nSenhaDW=pw\n")
            << QStringLiteral("O usuário do serviço (UsuarioDW) não pode conter \":\"") << true;
        // The connection cap uses the same range message as the port does, quoting the raw text
        // even when it is not a number.
        QTest::newRow("connection cap abc")
            << QStringLiteral("[PCServidor]\nPortaDW=%1\nMaxConexoesDW=abc\n") + creds
            << QStringLiteral("MaxConexoesDW = abc. Informe um número de 1 a 65535") << true;
        QTest::newRow("connection cap 0")
            << QStringLiteral("[PCServidor]\nPortaDW=%1\nMaxConexoesDW=0\n") + creds
            << QStringLiteral("MaxConexoesDW = 0. Informe um número de 1 a 65535") << true;
    }
    void refusedStart()
    {
        QFETCH(QString, settings);
        QFETCH(QString, message);
        QFETCH(bool, partial);
        // arg is applied only where a %1 marker exists, so the fixed-port rows reach the file
        // unchanged.
        if (!settings.isNull())
            writeSettings(settings.contains("%1") ? settings.arg(freePort()) : settings);
        RecordingServidor w(ini);
        w.show();
        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        // Each refused press yields exactly one error.
        QCOMPARE(w.errors.size(), 1);
        if (partial)
            QVERIFY2(w.errors[0].contains(message), qPrintable(w.errors[0]));
        else
            QCOMPARE(w.errors[0], message);
        // For the missing-pair rows the message must also carry the settings file's path, so the
        // operator knows which file to edit.
        if (message == QStringLiteral("UsuarioDW e SenhaDW"))
            QVERIFY2(w.errors[0].contains(ini), qPrintable(w.errors[0])); // names the file to fix
        verifyStopped(w);
    }

    void settingsFileBesideTheExecutableByDefault()
    {
        // Built without a path, the window derives one: applicationDirPath + "/Config_" + the
        // executable's file name, extension included, + ".ini", e.g. /x/Config_app.ini for /x/app.
        RecordingServidor w;
        const QString expected = QCoreApplication::applicationDirPath() + QStringLiteral("/Config_") +
                                 QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".ini");
        QCOMPARE(QFileInfo(w.settingsPath()).absoluteFilePath(), QFileInfo(expected).absoluteFilePath());
    }

    // Without a PortaDW key the port falls back to 8082; the values are read through configService
    // without starting anything.
    void absentPortKeyMeans8082()
    {
        writeSettings(QStringLiteral("[PCServidor]\nUsuarioDW=svc\nSenhaDW=pw\n"));
        RecordingServidor w(ini);
        const auto config = w.configService();
        QCOMPARE(config.port, 8082);
        QCOMPARE(config.user, std::string("svc"));
        QCOMPARE(config.password, std::string("pw"));
    }

    void portTakenByAnotherListener()
    {
        QTcpServer other;
        // Port 0 lets the system pick a free port, which this listener then holds until the test
        // ends.
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        writeService(other.serverPort());
        RecordingServidor w(ini);
        w.show();
        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        QCOMPARE(w.errors.size(), 1);
        // Only that some text arrived is checked here, since the exact words vary with the
        // platform.
        QVERIFY(!w.errors[0].trimmed().isEmpty());
        verifyStopped(w);
    }

    void secondCopyOnTheSamePortIsRefusedWhileTheFirstServes()
    {
        const quint16 port = freePort();
        auto first = startedWindow(port);
        verifyRunningHidden(*first);
        QVERIFY(serving(port));

        RecordingServidor second(ini);
        second.show();
        QTest::mouseClick(second.btnStatus, Qt::LeftButton);
        QCOMPARE(second.errors.size(), 1);
        // The network layer's own words reach the box.
        QVERIFY2(second.errors.first().contains(QString::fromLocal8Bit(std::strerror(EADDRINUSE))),
                 qPrintable(second.errors.first()));
        verifyStopped(second);
        // The second window's refusal leaves the first one's service running.
        QVERIFY(serving(port));
    }

    void runningServiceAnswersAuthenticatedEcho()
    {
        const quint16 port = freePort();
        auto w = startedWindow(port);
        QVERIFY(w->service().isRunning());

        const auto r = echo(port, "svc", "s3gr3do");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.echo, std::string("127.0.0.1"));
        // User names are compared with letter case, and a wrong password fails just as a wrong
        // user does.
        QCOMPARE(echo(port, "SVC", "s3gr3do").status, 401); // letter case counts
        QCOMPARE(echo(port, "svc", "wrong").status, 401);

        // Hidden or shown, the service serves.
        doubleClickTray(*w);
        QVERIFY(serving(port));
    }

    void newSettingsTakeEffectAtTheNextStartOnly()
    {
        const quint16 port = freePort();
        writeService(port, "ana", "pw1");
        RecordingServidor w(ini);
        w.show();
        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        QVERIFY(w.service().isRunning());

        const quint16 port2 = freePort();
        writeService(port2, "bia", "pw2");
        // The running service keeps the pair it started with; the rewritten file has no effect
        // yet.
        QCOMPARE(echo(port, "ana", "pw1").status, 200);
        QCOMPARE(echo(port, "bia", "pw2").status, 401);

        doubleClickTray(w);
        QTest::mouseClick(w.btnStatus, Qt::LeftButton); // stop
        verifyStopped(w);
        QTest::mouseClick(w.btnStatus, Qt::LeftButton); // start with the new values
        verifyRunningHidden(w);
        QCOMPARE(w.service().port(), int(port2));
        QCOMPARE(echo(port2, "bia", "pw2").status, 200);
        QCOMPARE(echo(port2, "ana", "pw1").status, 401);
        // After the restart on port2, the first port is free again.
        QVERIFY(portFree(port));
    }

    void stopPressWithBrokenPortKeepsServing()
    {
        const quint16 port = freePort();
        auto w = startedWindow(port);
        QVERIFY(serving(port));
        doubleClickTray(*w);
        verifyRunningShown(*w);

        writeSettings(QStringLiteral("[PCServidor]\nPortaDW=abc\nUsuarioDW=svc\nSenhaDW=s3gr3do\n"));
        // Even a press meant to stop re-reads the settings: the parse error is shown and the
        // service stays up on the old port.
        QTest::mouseClick(w->btnStatus, Qt::LeftButton);
        QCOMPARE(w->errors, QStringList{QStringLiteral("'abc' is not a valid integer value")});
        verifyRunningShown(*w);
        QVERIFY(serving(port));

        // Closing still stops it.
        QVERIFY(w->close());
        QVERIFY(!w->service().isRunning());
        QVERIFY(portFree(port));
    }

    // "Parar Servidor" while a query of a minute or more runs: the window is free at once,
    // the port refuses new clients, and the query is interrupted rather than run to its end.
    void stopDuringALongQueryFreesTheWindowAtOnce()
    {
        const quint16 port = freePort();
        const QString db = dir->filePath(QStringLiteral("dados.db"));
        // Creating a table makes the database file exist before the service is started against it.
        testsupport::sqliteExec(db.toStdString(), "create table t (x integer)");
        writeSettings(QStringLiteral("[PCServidor]\nPortaDW=%1\nUsuarioDW=svc\nSenhaDW=s3gr3do\n"
                                     "[BancoDados]\nDriver=SQLite\nBD=%2\n")
                          .arg(port)
                          .arg(db));
        RecordingServidor w(ini);
        w.show();
        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        doubleClickTray(w);
        verifyRunningShown(w);

        wire::Request query;
        query.op = wire::Operation::Read;
        // The recursive query counts up to 3000000000, far longer than the test's time limits, so
        // it is still running when the stop is pressed.
        query.sql = "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000000000)"
                    " select count(*) from n";
        // Ended by the service's stop, also when a check below fails first.
        struct Client {
            srv::HttpService& service;
            std::thread thread;
            ~Client()
            {
                // Stopping first ends the blocked request, so the join cannot wait for the query;
                // destroying a thread that is still joinable would call std::terminate.
                service.stop();
                thread.join();
            }
        } client{w.service(), std::thread([port, body = wire::encodeRequest(query)] {
                     httplib::Client cli("127.0.0.1", port);
                     cli.set_basic_auth("svc", "s3gr3do");
                     // The 120-second read timeout is longer than every wait below, so the request
                     // ends because of the stop, not because the client gave up.
                     cli.set_read_timeout(120);
                     cli.Post(wire::kPoolerPath, body, "application/json");
                 })};
        // QTRY polls for up to 10 s, processing events, until the service reports one busy
        // connection, meaning the query has begun before the press.
        QTRY_COMPARE_WITH_TIMEOUT(w.service().busyConnections(), std::size_t(1), 10000);

        QElapsedTimer pressed;
        pressed.start();
        QTest::mouseClick(w.btnStatus, Qt::LeftButton);
        // The press must return within 5 s, far sooner than the query could finish on its own.
        QVERIFY2(pressed.elapsed() < 5000, qPrintable(QStringLiteral("the press took %1 ms").arg(pressed.elapsed())));
        QVERIFY(w.errors.isEmpty());
        verifyStopped(w);
        // The listener is gone, so the connection is refused and no status arrives.
        QCOMPARE(echo(port, "svc", "s3gr3do").status, -1); // refused: nobody listens
        // The interrupted query's connection must close within 15 s.
        QTRY_COMPARE_WITH_TIMEOUT(w.service().openConnections(), std::size_t(0), 15000);
    }

    void closingStopsTheService()
    {
        const quint16 port = freePort();
        auto w = startedWindow(port);
        QVERIFY(w->service().isRunning());
        // While the service runs the port is taken, so a probe cannot bind it.
        QVERIFY(!portFree(port));
        QVERIFY(serving(port));

        QVERIFY(w->close()); // closing works from the hidden state too
        QVERIFY(!w->service().isRunning());
        QVERIFY(!w->TrayIcon1->isVisible());
        QVERIFY(portFree(port));
        QCOMPARE(echo(port, "svc", "s3gr3do").status, -1); // nobody listens any more
    }

    void settingsButtonOpensTheSettingsFile()
    {
        writeService(freePort());
        RecordingServidor w(ini);
        w.show();
        UrlRecorder recorder;
        // Routes file URLs to the recorder's open slot instead of the desktop's own program.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
        // Unset before the comparison, so a failing check cannot leave the recorder installed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(ini)});
        verifyStopped(w); // opening the file changes nothing else
    }

    // This desktop (offscreen) has no program for local files: the operator learns where the
    // file is instead of nothing happening.
    void settingsButtonWithoutAnEditorSaysWhereTheFileIs()
    {
        // Every version of the message ends with this reminder that changes apply at the next
        // start.
        const QString fim = QStringLiteral("\n\nAs alterações valem a partir do próximo início do servidor.");
        const QString inicio =
            QStringLiteral("Não foi possível abrir o arquivo de configurações: esta área de trabalho "
                           "não tem um programa padrão para ele.\n\nAbra-o em um editor de texto:\n");
        // No settings file has been written yet, so the first press's message also tells the
        // operator to create the file.
        RecordingServidor w(ini);
        w.show();
        QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
        QCOMPARE(w.errors, QStringList{inicio + ini +
                                       QStringLiteral("\n\nO arquivo ainda não existe: crie-o nesse local.") + fim});

        // Once the file exists, the sentence about creating it is dropped from the message.
        writeService(freePort());
        w.errors.clear();
        QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
        QCOMPARE(w.errors, QStringList{inicio + ini + fim});
        verifyStopped(w);
    }
};

QTEST_MAIN(TestServidorWindow)
#include "test_servidor_window.moc"
