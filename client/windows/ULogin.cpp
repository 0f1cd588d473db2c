#include "ULogin.h"

#include "Dialogs.h"
#include "Falhas.h"
#include "HttpClient.h"
#include "MorlidexApplication.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

const QString msgNaoConfere = QStringLiteral("Usuário ou senha não confere!!!");

// FireDAC-like reading of an integer member: a JSON integer, or a text of decimal digits.
QVariant inteiro(const nlohmann::json& v, const char* nome)
{
    if (v.is_null())
        return {};
    if (v.is_number_integer())
        return QVariant::fromValue<qint64>(v.get<qint64>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return QVariant::fromValue<qint64>(static_cast<qint64>(d));
    }
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok)
            return QVariant::fromValue<qint64>(n);
    }
    throw std::runtime_error(std::string("o campo ") + nome + " não é um número inteiro");
}

QVariant texto(const nlohmann::json& v, int tamanho)
{
    if (v.is_null())
        return {};
    QString s;
    if (v.is_string())
        s = QString::fromStdString(v.get<std::string>());
    else if (v.is_number() || v.is_boolean())
        s = QString::fromStdString(v.dump());
    else
        throw std::runtime_error("campo de texto inválido");
    return s.left(tamanho);
}

} // namespace

// ---- TUsuarioWeb ----------------------------------------------------------------------

void TUsuarioWeb::LoadFromJson(const std::string& body)
{
    Close();
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_array()) {
        if (json.empty()) {
            active = true; // no rows: nothing accepted
            return;
        }
        json = json.front();
    }
    if (!json.is_object())
        throw std::runtime_error("resposta inválida do serviço");
    const auto membro = [&](const char* nome) { return json.contains(nome) ? json[nome] : nlohmann::json(); };
    iduser = inteiro(membro("iduser"), "iduser");
    ativo = inteiro(membro("ativo"), "ativo");
    nome = texto(membro("nome"), TamanhoNome);
    nivel = texto(membro("nivel"), TamanhoNivel);
    active = true;
}

void TUsuarioWeb::Close()
{
    iduser = ativo = nome = nivel = QVariant();
    active = false;
}

bool TUsuarioWeb::Aceito() const
{
    return active && iduser.toLongLong() != 0 && ativo.toLongLong() == 1;
}

// ---- TfrmLogin ------------------------------------------------------------------------

TfrmLogin::TfrmLogin(TfrmMain* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      main_(owner)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Entrar no Sistema"));
    setModal(true);

    auto* coluna = new QVBoxLayout(this);
    auto* grade = new QGridLayout;
    auto* figura = new QLabel(this);
    figura->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(48, 48));
    grade->addWidget(figura, 0, 0, 4, 1, Qt::AlignTop);

    grade->addWidget(new QLabel(QStringLiteral("Usuário"), this), 0, 1);
    edtUsuario = new QLineEdit(this);
    edtUsuario->setObjectName(QStringLiteral("edtUsuario"));
    grade->addWidget(edtUsuario, 1, 1);
    grade->addWidget(new QLabel(QStringLiteral("Senha"), this), 2, 1);
    edtSenha = new QLineEdit(this);
    edtSenha->setObjectName(QStringLiteral("edtSenha"));
    edtSenha->setEchoMode(QLineEdit::Password);
    // "*" for each character, not the platform's dot.
    edtSenha->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    grade->addWidget(edtSenha, 3, 1);
    coluna->addLayout(grade);

    auto* botoes = new QHBoxLayout;
    botoes->addStretch(1);
    btnConfirma = new QPushButton(QStringLiteral("Entrar"), this);
    btnConfirma->setObjectName(QStringLiteral("btnConfirma"));
    btnConfirma->setDefault(true);
    btnConfirma->setAutoDefault(true);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    btnCancelar->setAutoDefault(false);
    botoes->addWidget(btnConfirma);
    botoes->addWidget(btnCancelar);
    coluna->addLayout(botoes);

    setTabOrder(edtUsuario, edtSenha);
    setTabOrder(edtSenha, btnConfirma);
    setTabOrder(btnConfirma, btnCancelar);
    connect(btnConfirma, &QPushButton::clicked, this, &TfrmLogin::btnConfirmaClick);
    connect(btnCancelar, &QPushButton::clicked, this, &TfrmLogin::btnCancelarClick);
    // Wide enough that a window manager's title bar shows the whole caption beside its
    // icon and buttons, not "Entrar...stema".
    setFixedSize(std::max(sizeHint().width(), LarguraDoTitulo(this)), sizeHint().height());
}

QString TfrmLogin::msgLeituraRecusada(const QString& erro)
{
    return QStringLiteral("O servidor de dados não conseguiu ler os dados do sistema. Verifique com o administrador "
                          "e tente novamente; se responder Não, o programa será encerrado.\n") +
           erro + QStringLiteral("\n\nTentar novamente?");
}

std::string TfrmLogin::UrlLogin(const QString& baseUrl, const QString& usuario, const QString& senha)
{
    return baseUrl.toStdString() + "usuario/" + transport::HttpClient::escape(usuario.toStdString()) + "/" +
           transport::HttpClient::escape(senha.toStdString());
}

void TfrmLogin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!mostrado_ && !event->spontaneous()) {
        mostrado_ = true;
        // In the middle of the screen, wherever the main window is.
        if (const QScreen* tela = screen()) {
            QRect quadro = frameGeometry();
            quadro.moveCenter(tela->availableGeometry().center());
            move(quadro.topLeft());
        }
        // After exec() has its loop running, so that the dialog can end from here.
        QTimer::singleShot(0, this, &TfrmLogin::FormShow);
    }
}

void TfrmLogin::FormShow()
{
    strUrl = DM->RegIni.ReadString(QStringLiteral("geral"), QStringLiteral("url"));
    for (;;) {
        try {
            DM->qOrgao->open(); // the first exchange with the data server
            break;
        } catch (const std::exception& e) {
            // The data server answered but could not read (its database down or refused):
            // the user tries again once it is back, or the program ends. A main window
            // without a user, where nothing can be done, is no way out.
            if (!Dialogs::Pergunta(msgLeituraRecusada(falhas::explica(e)))) {
                Encerrar(TfrmMain::ResultadoLogin::Encerrando);
                return;
            }
        }
    }
    if (!DM->Conectado()) {
        Dialogs::Mensagem(QStringLiteral("Servidor não inicializado!!! Verifique"));
        Encerrar(TfrmMain::ResultadoLogin::Encerrando);
    }
}

void TfrmLogin::btnConfirmaClick()
{
    if (edtUsuario->text().isEmpty() || edtSenha->text().isEmpty()) {
        Dialogs::Aviso(msgNaoConfere, Dialogs::Icon::Warning);
        return;
    }
    bool aceito = false;
    try {
        transport::HttpClient http;
        const transport::HttpResponse resposta =
            http.get(UrlLogin(strUrl, edtUsuario->text(), edtSenha->text()), {{"Accept", "application/json"}});
        // An error status is no answer about the user.
        if (resposta.status >= 200 && resposta.status <= 299) {
            mtUser.LoadFromJson(resposta.body);
            if (mtUser.Aceito()) {
                main_->lblUser->setText(mtUser.nome.toString());
                main_->setNivel(mtUser.nivel.toString());
                aceito = true;
            }
        }
    } catch (const std::exception&) {
        // No connection, a time-out or an answer that cannot be read: the same refusal.
        // The error's text is not shown, since the address holds the password.
    }
    mtUser.Close();
    if (aceito)
        Encerrar(TfrmMain::ResultadoLogin::Aceito);
    else
        Dialogs::Aviso(msgNaoConfere, Dialogs::Icon::Warning);
}

void TfrmLogin::btnCancelarClick()
{
    Encerrar(TfrmMain::ResultadoLogin::Encerrando);
}

void TfrmLogin::Encerrar(TfrmMain::ResultadoLogin resultado)
{
    resultado_ = resultado;
    terminando_ = true;
    done(resultado == TfrmMain::ResultadoLogin::Aceito ? QDialog::Accepted : QDialog::Rejected);
}

void TfrmLogin::keyPressEvent(QKeyEvent* event)
{
    // Esc does nothing: the dialog ends only by a login or by Cancelar.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmLogin::closeEvent(QCloseEvent* event)
{
    if (!terminando_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmLogin::reject()
{
    if (terminando_)
        QDialog::reject();
}

void RegistrarLogin()
{
    TfrmMain::registrarLogin([](TfrmMain& main) {
        TfrmLogin dialogo(&main);
        dialogo.exec();
        return dialogo.Resultado();
    });
}
