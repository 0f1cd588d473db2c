// The advances window's exchange export: "Exportar Dados" and the export of a level "2"
// closing, over the rules of intercambio::TExportacao; and the registration of the exchange
// module's hooks (export, and the "XML" button's import window).
#include "AcaoLonga.h"
#include "Dialogs.h"
#include "Intercambio.h"
#include "UAdiantamento.h"
#include "UDM.h"
#include "UImportXML.h"
#include "uFuncoes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

TfrmAdiantamento::Pausa& pausaTestes()
{
    static TfrmAdiantamento::Pausa p;
    return p;
}

// Waits with painting and timers going on. The user's input is delivered, to be dropped by
// the export's guard: kept for later, a click on "Exportar Dados" would export again.
void esperaPintando(int milissegundos)
{
    QEventLoop laco;
    // A precise timer: a coarse one may end the pause up to 5% early.
    QTimer::singleShot(milissegundos, Qt::PreciseTimer, &laco, &QEventLoop::quit);
    laco.exec();
}

} // namespace

void TfrmAdiantamento::setPausaEnvio(Pausa pausa)
{
    pausaTestes() = std::move(pausa);
}

intercambio::TExportacao& TfrmAdiantamento::exportacao()
{
    if (!exportacao_) {
        FtpClient::Events eventos;
        eventos.status = [this](FtpClient::Status s) { IdFTPStatus(s); };
        eventos.work = [this](std::int64_t feito, std::int64_t) { IdFTPWork(feito); };
        eventos.workEnd = [this] { IdFTPWorkEnd(); };
        IdFTP->setEvents(std::move(eventos));
        intercambio::TExportacao::Eventos saida;
        saida.status = [this](const QString& t) { lblStatus1->setText(t); };
        saida.processarMensagens = [] { QCoreApplication::processEvents(); };
        saida.pausa = [](int ms) {
            if (pausaTestes())
                pausaTestes()(ms);
            else
                esperaPintando(ms);
        };
        exportacao_ = std::make_unique<intercambio::TExportacao>(*DM, *IdFTP, std::move(saida));
    }
    return *exportacao_;
}

void TfrmAdiantamento::IdFTPStatus(FtpClient::Status status)
{
    lblRespostaFtp->setText(intercambio::textoStatusFtp(status));
}

void TfrmAdiantamento::IdFTPWork(qint64 bytes)
{
    lblStatus1->setText(intercambio::textoBytesCopiados(bytes));
}

void TfrmAdiantamento::IdFTPWorkEnd()
{
    lblStatus1->setText(intercambio::textoFimTransferencia());
}

bool TfrmAdiantamento::ConectarAoServidorFTP()
{
    const auto erro = exportacao().ConectarAoServidorFTP();
    if (erro)
        Dialogs::Mensagem(*erro);
    return !erro;
}

void TfrmAdiantamento::criaXMLPrestContas()
{
    exportacao().criaXMLPrestContas(lblEmpenho->text());
}

void TfrmAdiantamento::criaXMLPlanilha()
{
    exportacao().criaXMLPlanilha(lblEmpenho->text(),
                                 DM->qAdiantamento->fieldByName(QStringLiteral("solicitacao"))->asLargeInt());
}

void TfrmAdiantamento::EnviarFTP()
{
    exportacao().EnviarFTP(pathArquivos);
}

void TfrmAdiantamento::exportarDados()
{
    if (!DM->qPrestContas->active() || DM->qPrestContas->isEmpty())
        return;
    if (!VerificarExisteConexaoComInternet()) {
        Dialogs::Mensagem(QStringLiteral("Não foi possível conexão com a internet!!!"));
        return;
    }
    if (!ConectarAoServidorFTP()) {
        Dialogs::Mensagem(QStringLiteral("Não foi possível conexão com o servidor ftp na internet!!!"));
        return;
    }
    const AcaoLonga emCurso(this);
    btnExportar->setEnabled(false);
    pnlProgress->show();
    // However the export ends, the screen is given back.
    struct Restaura {
        TfrmAdiantamento* j;
        ~Restaura()
        {
            j->pnlProgress->hide();
            j->btnExportar->setEnabled(true);
        }
    } restaura{this};
    exporta([this] {
        criaXMLPrestContas();
        criaXMLPlanilha();
        EnviarFTP();
    });
}

void TfrmAdiantamento::exportacaoAutomatica()
{
    const AcaoLonga emCurso(this);
    exporta([this] {
        criaXMLPrestContas();
        criaXMLPlanilha();
        if (ConectarAoServidorFTP())
            EnviarFTP();
    });
}

void TfrmAdiantamento::exporta(const std::function<void()>& passos)
{
    std::optional<QString> aviso;
    {
        // However the export ends, nothing it wrote stays in the outbox.
        struct Recolhe {
            TfrmAdiantamento* j;
            ~Recolhe() { j->exportacao().recolheNaoEnviados(); }
        } recolhe{this};
        try {
            passos();
        } catch (const exchange::ExchangeError& e) {
            aviso = exportacao().textoFalhaEscrita(e);
        }
    }
    // What was not sent, where it waits and what to do.
    if (!aviso)
        aviso = exportacao().avisoNaoEnviados();
    if (aviso)
        Dialogs::Mensagem(*aviso);
}

void RegistrarIntercambio()
{
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportarDados,
                                      [](TfrmAdiantamento& j) { j.exportarDados(); });
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportacaoNivel2,
                                      [](TfrmAdiantamento& j) { j.exportacaoAutomatica(); });
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ImportarXML, [](TfrmAdiantamento& j) {
        TfrmImportXML janela(&j);
        janela.exec();
    });
}
