#pragma once
// The login dialog: the client's first exchange with the data server (the departments
// query), then the user name and password checked by the web service. An accepted login
// fills the main window's user label and access level.
#include "UMain.h"

#include <QDialog>
#include <QString>
#include <QVariant>

class QLabel;
class QLineEdit;
class QPushButton;

// What the web service answered for one login, loaded by member name. A missing member
// stays null (read as 0 or empty).
struct TUsuarioWeb {
    QVariant iduser; // integer; 0 = no such user or a wrong password
    QVariant ativo;  // integer; 1 = active
    QVariant nome;   // text, at most 50 characters
    QVariant nivel;  // text, at most 20 characters
    bool active = false;

    static constexpr int TamanhoNome = 50;
    static constexpr int TamanhoNivel = 20;

    // Loads the answer: a JSON object, or an array whose first element is used. Throws
    // std::runtime_error for anything else or a member that cannot be read as its type.
    void LoadFromJson(const std::string& body);
    void Close();
    // Accepted when iduser is not 0 and ativo is exactly 1.
    bool Aceito() const;
};

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(TfrmMain* owner);

    // How the dialog ended; Encerrando until it is accepted.
    TfrmMain::ResultadoLogin Resultado() const { return resultado_; }

    // The web-service address of a login: the base URL, "usuario/", the user name and the
    // password, each percent-encoded as one path segment.
    static std::string UrlLogin(const QString& baseUrl, const QString& usuario, const QString& senha);
    // The question shown when the data server answers but refuses the first read.
    static QString msgLeituraRecusada(const QString& erro);

    QLineEdit* edtUsuario = nullptr;
    QLineEdit* edtSenha = nullptr;
    QPushButton* btnConfirma = nullptr;
    QPushButton* btnCancelar = nullptr;
    TUsuarioWeb mtUser;

public slots:
    void FormShow();
    void btnConfirmaClick();
    void btnCancelarClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Encerrar(TfrmMain::ResultadoLogin resultado);

    TfrmMain* main_;
    QString strUrl;
    TfrmMain::ResultadoLogin resultado_ = TfrmMain::ResultadoLogin::Encerrando;
    bool mostrado_ = false;
    bool terminando_ = false;
};

// Puts the login dialog behind the main window's login hook.
void RegistrarLogin();
