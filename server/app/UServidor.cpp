/*
 * The data server's main window: it lays out a title band with a settings button, a logo and a
 * start/stop button, and owns the HTTP service it switches on and off. Each press of the button
 * reads the service's configuration afresh from the settings file, then starts or stops the
 * service and sets the caption from the state that results. A started service hides the window to
 * the notification area, or minimises it to the taskbar where there is none; a double click on the
 * tray icon brings it back. Closing or destroying the window stops the service.
 */
#include "UServidor.h"

#include "IniFile.h"
#include "Settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

// Set by runServidor to the one window and cleared by its destructor; the stop-signal thread
// closes the window through it, in a call queued to the application's thread.
TfrmServidor* frmServidor = nullptr;

namespace {

const QString kBalloonTitle = QStringLiteral("Servidor");
const QString kBalloonText = QStringLiteral("Servidor inciado...");
// The caption is chosen from the service's state after each press, never by toggling the caption
// it had.
const QString kCaptionStart = QStringLiteral("Iniciar Servidor");
const QString kCaptionStop = QStringLiteral("Parar Servidor");

// Sizes in pixels rather than points, to match the fixed pixel sizes the layout below is built
// with.
QFont tahoma(int pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

} // namespace

// Service is built from settingsPath_, so settingsPath_ must be declared before Service in the
// class: members are initialised in declaration order, not in the order written here.
TfrmServidor::TfrmServidor(const QString& settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      settingsPath_(settingsPath.isEmpty() ? QString::fromStdString(srv::settingsFilePath(
                                                 QCoreApplication::applicationFilePath().toStdString()))
                                           : settingsPath),
      Service(std::make_unique<srv::HttpService>(settingsPath_.toStdString()))
{
    setObjectName(QStringLiteral("frmServidor"));
    setWindowTitle(QStringLiteral("Servidor"));
    setFont(tahoma(11));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top band: the title on lime green, the settings button at its left edge.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Panel1->setAutoFillBackground(true);
    QPalette lime = Panel1->palette();
    lime.setColor(QPalette::Window, QColor(0, 255, 0));
    lime.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(lime);
    auto* top = new QGridLayout(Panel1);
    top->setContentsMargins(0, 0, 0, 0);
    lblTitulo = new QLabel(QStringLiteral("SERVIDOR"), Panel1);
    lblTitulo->setObjectName(QStringLiteral("lblTitulo"));
    lblTitulo->setFont(tahoma(19, true));
    lblTitulo->setAlignment(Qt::AlignCenter);
    SpeedButton1 = new QToolButton(Panel1);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setFixedSize(41, 35);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(QIcon(settingsPixmap()));
    SpeedButton1->setIconSize(QSize(24, 24));
    SpeedButton1->setToolTip(QStringLiteral("Configurações"));
    top->addWidget(lblTitulo, 0, 0);
    // Both widgets share cell 0,0: the title centres across the whole band while the button sits
    // over its left edge.
    top->addWidget(SpeedButton1, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    // Middle: the logo at left 96, top 47 of the client area.
    auto* middle = new QWidget(this);
    auto* mid = new QHBoxLayout(middle);
    // The logo's top of 47 counts from the client area, which already has the 41-pixel top band
    // above it, so only 6 remains as margin.
    mid->setContentsMargins(96, 47 - 41, 0, 0);
    Image1 = new QLabel(middle);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(169, 154);
    Image1->setScaledContents(true);
    Image1->setPixmap(logoPixmap());
    mid->addWidget(Image1, 0, Qt::AlignLeft | Qt::AlignTop);

    // Bottom band with the start/stop button at left 120, top 12.
    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(50);
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Raised);
    auto* bottom = new QHBoxLayout(Panel2);
    // Positions count from the panel's corner, its bevel included.
    bottom->setContentsMargins(120 - Panel2->frameWidth(), 12 - Panel2->frameWidth(), 0, 0);
    btnStatus = new QPushButton(kCaptionStart, Panel2);
    btnStatus->setObjectName(QStringLiteral("btnStatus"));
    btnStatus->setFixedSize(121, 29);
    bottom->addWidget(btnStatus, 0, Qt::AlignLeft | Qt::AlignTop);

    root->addWidget(Panel1);
    // Only the middle stretches when the window is resized; both bands keep their fixed heights.
    root->addWidget(middle, 1);
    root->addWidget(Panel2);
    resize(368, 266);

    // The icon runServidor sets on the application; without one, the logo is drawn here instead.
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = QIcon(logoPixmap());
    TrayIcon1 = new QSystemTrayIcon(appIcon, this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(QStringLiteral("Servidor"));

    connect(btnStatus, &QPushButton::clicked, this, &TfrmServidor::btnStatusClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfrmServidor::SpeedButton1Click);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a double click restores the window; single clicks and other activations are
        // ignored.
        if (reason == QSystemTrayIcon::DoubleClick)
            TrayIcon1DblClick();
    });
}

TfrmServidor::~TfrmServidor()
{
    // Cleared only while it still points here, so a pointer to another window is left alone.
    if (frmServidor == this)
        frmServidor = nullptr;
    // The service's connection threads must not outlive the window that owns the service.
    Service->stop();
}

int TfrmServidor::toInteger(const QString& text)
{
    // The pattern rejects empty text, spaces and hex before toInt; toInt still fails on a value
    // past int's range, e.g. "99999999999", and then ok stays false and the call throws.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    int value = 0;
    if (decimal.match(text).hasMatch())
        value = text.toInt(&ok, 10);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return value;
}

srv::HttpService::Config TfrmServidor::configService() const
{
    IniFile ini(settingsPath_.toStdString());
    srv::HttpService::Config config;

    // 8082 when the key is absent; a present but non-numeric value throws from toInteger before
    // the range check.
    const QString portText = QString::fromStdString(ini.readString("PCServidor", "PortaDW", "8082"));
    const int port = toInteger(portText);
    if (port < 1 || port > 65535)
        throw std::runtime_error(
            QStringLiteral("Porta do serviço inválida: PortaDW = %1. Informe um número de 1 a 65535 no arquivo %2.")
                .arg(portText, settingsPath_)
                .toStdString());
    config.port = port;

    // No built-in pair: a service without its own credentials would let anyone in.
    const auto user = ini.find("PCServidor", "UsuarioDW");
    const auto password = ini.find("PCServidor", "SenhaDW");
    // An absent key and an empty value are refused alike.
    if (!user || user->empty() || !password || password->empty())
        throw std::runtime_error(QStringLiteral("O usuário e a senha do serviço (UsuarioDW e SenhaDW, seção "
                                                "[PCServidor]) não estão configurados no arquivo %1.")
                                     .arg(settingsPath_)
                                     .toStdString());
    // The user name of basic authentication ends at the first colon: with one in it nobody
    // could log in.
    if (user->find(':') != std::string::npos)
        throw std::runtime_error(QStringLiteral("O usuário do serviço (UsuarioDW) não pode conter \":\". "
                                                "Escolha outro nome no arquivo %1 e informe o mesmo aos clientes.")
                                     .arg(settingsPath_)
                                     .toStdString());
    config.user = *user;
    config.password = *password;

    // How many connections the service keeps open at once (optional).
    const QString capText = QString::fromStdString(
        ini.readString("PCServidor", "MaxConexoesDW", std::to_string(srv::HttpService::kDefaultMaxConnections)));
    // At most five digits, so toInt cannot overflow; any other text, such as "-1", "1e3" or
    // "100000", yields 0 and fails the range check with the text shown as typed.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}$"));
    const int cap = decimal.match(capText).hasMatch() ? capText.toInt() : 0;
    if (cap < 1 || cap > 65535)
        throw std::runtime_error(QStringLiteral("Número de conexões do serviço inválido: MaxConexoesDW = %1. "
                                                "Informe um número de 1 a 65535 no arquivo %2.")
                                     .arg(capText, settingsPath_)
                                     .toStdString());
    config.maxConnections = static_cast<std::size_t>(cap);
    return config;
}

void TfrmServidor::btnStatusClick()
{
    // Read at every press, also at one that stops: a broken setting ends the press here,
    // before the service is switched.
    srv::HttpService::Config config;
    try {
        config = configService();
    } catch (const std::exception& e) {
        showErrorBox(QString::fromStdString(e.what()));
        return;
    }

    // A start that throws returns before the caption is touched, so the button keeps saying start.
    if (!Service->isRunning()) {
        try {
            Service->start(config);
        } catch (const std::exception& e) {
            showErrorBox(QString::fromStdString(e.what()));
            return;
        }
    } else {
        Service->stop();
    }

    // Asked again after the switch, so the caption and the hiding follow the state the service
    // really reached.
    if (Service->isRunning()) {
        btnStatus->setText(kCaptionStop);
        hideToTray();
    } else {
        btnStatus->setText(kCaptionStart);
    }
}

bool TfrmServidor::trayDisponivel() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TfrmServidor::hideToTray()
{
    // Hidden without a tray icon the window could only be reached by killing the process:
    // it goes to the taskbar instead.
    if (!trayDisponivel()) {
        // Without the check a second showMinimized would be issued; with it, a minimise reaches
        // changeEvent once, and ApplicationEvents1Minimize then returns because there is no tray.
        if (!isMinimized())
            showMinimized();
        return;
    }
    hide();
    // The hidden window is recorded as minimised; TrayIcon1DblClick clears that with WindowNoState
    // when it shows it again.
    setWindowState(windowState() | Qt::WindowMinimized);
    TrayIcon1->setVisible(true);
    TrayIcon1->showMessage(kBalloonTitle, kBalloonText, QSystemTrayIcon::Information);
}

void TfrmServidor::ApplicationEvents1Minimize()
{
    // Stopped, or no notification area: the window minimises to the taskbar as usual.
    if (!Service->isRunning() || !isVisible() || !isMinimized() || !trayDisponivel())
        return;
    hideToTray();
}

void TfrmServidor::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Hiding inside the state change confuses some window managers: do it right after.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible())
        QMetaObject::invokeMethod(this, &TfrmServidor::ApplicationEvents1Minimize, Qt::QueuedConnection);
}

void TfrmServidor::TrayIcon1DblClick()
{
    TrayIcon1->hide();
    show();
    // Cleared after show so a window hidden while minimised comes back at its normal size; raise
    // and activate then bring it in front.
    setWindowState(Qt::WindowNoState);
    raise();
    activateWindow();
}

void TfrmServidor::SpeedButton1Click()
{
    // The desktop's editor for the file; a desktop without one is told where the file is.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(settingsPath_)))
        showErrorBox(textoSemEditor(settingsPath_, QFileInfo::exists(settingsPath_)));
}

QString TfrmServidor::textoSemEditor(const QString& arquivo, bool existe)
{
    QString texto = QStringLiteral("Não foi possível abrir o arquivo de configurações: esta área de trabalho não tem "
                                   "um programa padrão para ele.\n\nAbra-o em um editor de texto:\n%1")
                        .arg(QDir::toNativeSeparators(arquivo));
    // existe false adds the hint to create the file at the path shown.
    if (!existe)
        texto += QStringLiteral("\n\nO arquivo ainda não existe: crie-o nesse local.");
    return texto + QStringLiteral("\n\nAs alterações valem a partir do próximo início do servidor.");
}

void TfrmServidor::FormClose()
{
    if (Service->isRunning())
        Service->stop();
}

void TfrmServidor::closeEvent(QCloseEvent* event)
{
    FormClose();
    // Hidden so the icon does not linger in the notification area once the window has closed.
    TrayIcon1->hide();
    event->accept();
}

void TfrmServidor::showErrorBox(const QString& text)
{
    // While the window sits hidden in the tray the box gets no parent, so it still appears on its
    // own.
    QMessageBox::critical(isVisible() ? this : nullptr, QCoreApplication::applicationName(), text);
}

QPixmap TfrmServidor::logoPixmap()
{
    // Drawn large and scaled down by Image1 into 169 by 154; the same pixmap serves as the window
    // and tray icon.
    QPixmap pm(256, 256);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    // A server cabinet of three units in front of a coin: data kept for the cash advances.
    QRadialGradient coin(QPointF(180, 84), 80);
    coin.setColorAt(0, QColor(255, 226, 110));
    coin.setColorAt(1, QColor(214, 160, 20));
    p.setPen(QPen(QColor(150, 105, 10), 4));
    p.setBrush(coin);
    p.drawEllipse(QPointF(176, 84), 70, 70);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(84);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(120, 80, 0));
    p.drawText(QRectF(106, 14, 140, 140), Qt::AlignCenter, QStringLiteral("$"));

    // Three units 52 apart: tops at 92, 144 and 196, each 44 tall, so the last ends at 240 inside
    // the 256 canvas.
    for (int i = 0; i < 3; ++i) {
        const QRectF unit(20, 92 + i * 52, 168, 44);
        QLinearGradient g(unit.topLeft(), unit.bottomLeft());
        g.setColorAt(0, QColor(70, 96, 140));
        g.setColorAt(1, QColor(30, 48, 82));
        p.setPen(QPen(QColor(18, 28, 50), 3));
        p.setBrush(g);
        p.drawRoundedRect(unit, 8, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 230, 60));
        p.drawEllipse(unit.topLeft() + QPointF(20, 22), 6, 6);
        p.setBrush(QColor(255, 190, 0));
        p.drawEllipse(unit.topLeft() + QPointF(40, 22), 6, 6);
        p.setBrush(QColor(150, 170, 200));
        // Five slots 18 apart from 70 into the unit: the last spans 142 to 152, inside its width
        // of 168.
        for (int s = 0; s < 5; ++s)
            p.drawRoundedRect(QRectF(unit.left() + 70 + s * 18, unit.top() + 12, 10, 20), 2, 2);
    }
    p.end();
    return pm;
}

QPixmap TfrmServidor::settingsPixmap()
{
    // A sheet of settings with a pencil.
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::white);
    QPainterPath sheet;
    sheet.moveTo(3, 1);
    sheet.lineTo(14, 1);
    sheet.lineTo(18, 5);
    sheet.lineTo(18, 22);
    sheet.lineTo(3, 22);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.setPen(QPen(QColor(40, 90, 170), 1.5));
    // Four ruled lines, at y 7, 11, 15 and 19, inside the sheet that runs from 1 to 22.
    for (int y = 7; y <= 19; y += 4)
        p.drawLine(QPointF(6, y), QPointF(15, y));
    p.setPen(QPen(QColor(120, 60, 0), 1));
    p.setBrush(QColor(240, 180, 40));
    QPolygonF pencil{QPointF(21, 9), QPointF(23, 11), QPointF(13, 21), QPointF(10, 22), QPointF(11, 19)};
    p.drawPolygon(pencil);
    p.end();
    return pm;
}
