#include "ServidorMain.h"

#include "FonteTahoma.h"
#include "UServidor.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <thread>

namespace {

// No exception may cross the event loop: one that leaves a handler ends up in the
// standard error box.
class ServidorApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, applicationName(), QString::fromStdString(e.what()));
        } catch (...) {
            QMessageBox::critical(nullptr, applicationName(), QStringLiteral("Erro desconhecido."));
        }
        return false;
    }
};

} // namespace

// Our counterpart of the program's own window style: Fusion in sapphire blues, and the
// Tahoma the window is laid out in.
void applyWindowStyle(QApplication& app)
{
    CarregarFonteTahoma();
    QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!style) {
        QMessageBox::critical(nullptr, app.applicationName(),
                              QStringLiteral("Não foi possível aplicar o estilo visual \"Sapphire Kamri\"."));
        return;
    }
    app.setStyle(style);
    QPalette pal = style->standardPalette();
    pal.setColor(QPalette::Window, QColor(214, 224, 240));
    pal.setColor(QPalette::Button, QColor(190, 206, 232));
    pal.setColor(QPalette::Highlight, QColor(15, 82, 186));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::WindowText, QColor(16, 24, 48));
    pal.setColor(QPalette::ButtonText, QColor(16, 24, 48));
    app.setPalette(pal);
}

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void takeStopSignals()
{
    // Blocked everywhere, the signals stay pending until the waiting thread takes them: no
    // handler that a library installs (the Firebird client installs its own for both) runs.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        // The window is closed on its own thread, as a press of its close button would be.
        auto close = [] {
            if (frmServidor)
                frmServidor->close();
            QCoreApplication::exit(0);
        };
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), close, Qt::QueuedConnection);
        else
            std::_Exit(0);
    }).detach();
}

int runServidor(int& argc, char** argv, const QString& settingsPath, const std::function<void(TfrmServidor&)>& shown)
{
    ServidorApplication app(argc, argv);
    app.setWindowIcon(QIcon(TfrmServidor::logoPixmap()));
    applyWindowStyle(app);

    TfrmServidor window(settingsPath);
    frmServidor = &window;
    window.show();
    if (shown)
        QTimer::singleShot(0, &window, [&window, shown] { shown(window); });
    return app.exec();
}
