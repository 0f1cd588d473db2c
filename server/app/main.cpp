// The data server program: applies its look, shows the service window and runs the
// message loop until the window closes.
#include "UServidor.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>

#include <exception>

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

// Our counterpart of the program's own window style: Fusion in sapphire blues.
void applyWindowStyle(QApplication& app)
{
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

} // namespace

int main(int argc, char** argv)
{
    ServidorApplication app(argc, argv);
    app.setWindowIcon(QIcon(TfrmServidor::logoPixmap()));
    applyWindowStyle(app);

    TfrmServidor window;
    frmServidor = &window;
    window.show();
    return app.exec();
}
