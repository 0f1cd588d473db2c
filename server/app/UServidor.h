#pragma once
// The data server's only window: one button starts and stops the HTTP service; while the
// service runs the window hides in the notification area, or minimises to the taskbar on a
// desktop without one.
#include "HttpService.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QWidget>

#include <memory>

class TfrmServidor : public QWidget {
    Q_OBJECT
public:
    // settingsPath: the server's settings file; empty means the one beside the executable.
    explicit TfrmServidor(const QString& settingsPath = {}, QWidget* parent = nullptr);
    ~TfrmServidor() override;

    const QString& settingsPath() const { return settingsPath_; }
    srv::HttpService& service() { return *Service; }

    // Reads the service keys of the settings file; throws std::runtime_error with the
    // message for the error box when a key is missing or not usable.
    srv::HttpService::Config configService() const;

    // The logo and the settings button's picture, drawn here rather than shipped.
    static QPixmap logoPixmap();
    static QPixmap settingsPixmap();

    // Converts a decimal integer the way the operator's settings are read; throws
    // std::runtime_error("'<text>' is not a valid integer value") otherwise.
    static int toInteger(const QString& text);

    // What the settings button says when the desktop has no program to open the file with.
    static QString textoSemEditor(const QString& arquivo, bool existe);

    QFrame* Panel1 = nullptr;
    QLabel* lblTitulo = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QLabel* Image1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* btnStatus = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;

public slots:
    void btnStatusClick();
    void ApplicationEvents1Minimize();
    void TrayIcon1DblClick();
    void SpeedButton1Click();

protected:
    // The standard error box; tests override it to read the text without a modal dialog.
    virtual void showErrorBox(const QString& text);
    // Whether the desktop has a notification area to hide in; tests override it.
    virtual bool trayDisponivel() const;

    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void FormClose();

private:
    void hideToTray();

    QString settingsPath_;
    std::unique_ptr<srv::HttpService> Service;
};

extern TfrmServidor* frmServidor;
