/*
 * Prepares and shows the reports of the advances and trips windows. Each action builds a
 * preparation function and passes it to mostraRelatorio, which runs it, turns a ReportError into
 * an error box and hands the result to the shower set with definirMostraPreparado, or to the modal
 * preview when none is set. The advances window's report actions are hooks registered on
 * TfrmAdiantamento, so RegistrarRelatorios must run before those buttons are used.
 */
#include "URelatorios.h"

#include "Dialogs.h"
#include "MorlidexApplication.h"
#include "ReportError.h"
#include "ReportPreview.h"
#include "UAdiantamento.h"
#include "UDM.h"
#include "UFramePrestContas.h"
#include "URelIss.h"

#include <QLabel>

namespace relatorios {

namespace {

MostraPreparado& mostraAtual()
{
    // A function-local static: built on first use, shared by every caller, and empty until
    // definirMostraPreparado fills it.
    static MostraPreparado m;
    return m;
}

} // namespace

void definirMostraPreparado(MostraPreparado mostra)
{
    mostraAtual() = std::move(mostra);
}

bool mostraRelatorio(const std::function<report::PreparedReport()>& prepara, const QString& titulo, QWidget* janela)
{
    report::PreparedReport preparado;
    try {
        // Nothing is shown unless preparation completes; exceptions other than ReportError pass on
        // to the caller.
        preparado = prepara();
    } catch (const report::ReportError& e) {
        Dialogs::Aviso(e.message(), Dialogs::Icon::Error);
        return false;
    }
    if (mostraAtual())
        mostraAtual()(std::move(preparado), titulo, janela);
    else
        report::showPreview(std::move(preparado), titulo, janela);
    return true;
}

// The captions are copied as text when called, so the report carries exactly what the window
// displays, formatting included.
TelaPrestContas telaPrestContas(const TfrmAdiantamento& j)
{
    TelaPrestContas t;
    t.abertura = j.lblAbertura->text();
    t.retirada = j.lblRetirada->text();
    t.empenho = j.lblEmpenho->text();
    t.responsavel = j.lblResponsavel->text();
    t.ordenador = j.lblOrdenador->text();
    t.orgao = j.lblOrgao->text();
    t.cargo = j.lblCargo->text();
    t.valor = j.lblValorAdiantamento->text();
    t.totalIssqn = j.fraPrestContas->lblTotalIssqn->text();
    t.saldo = j.lblSaldo->text();
    t.total = j.lblTotal->text();
    t.finalidade = j.lblFinalidade->text();
    t.fecharEm = j.lblFechar_em->text();
    t.op = j.lblOp->text();
    return t;
}

void RegistrarRelatorios()
{
    using Acao = TfrmAdiantamento::Acao;
    // "Info": the requisition, whatever is selected.
    TfrmAdiantamento::registrarGancho(Acao::Requisicao, [](TfrmAdiantamento& j) {
        const TelaPrestContas tela = telaPrestContas(j);
        // tela and j are captured by reference; this holds because mostraRelatorio runs the
        // preparation before the hook returns.
        mostraRelatorio([&] { return preparaRequisicao(*DM, j.dirRelatorio, tela); }, QStringLiteral("Requisição"), &j);
    });
    // "Imprimir Prestação de Contas": nothing to print without documents.
    TfrmAdiantamento::registrarGancho(Acao::ImprimirPrestContas, [](TfrmAdiantamento& j) {
        // Without an open, non-empty document list, SilentAbort leaves the action with no preview.
        if (!DM->qPrestContas->active() || DM->qPrestContas->isEmpty())
            throw SilentAbort();
        const TelaPrestContas tela = telaPrestContas(j);
        mostraRelatorio([&] { return preparaPrestContas(*DM, j.dirRelatorio, tela); },
                        QStringLiteral("Prestação de Contas"), &j);
    });
    // "ISS": the service-tax report window, modal, freed when it closes.
    TfrmAdiantamento::registrarGancho(Acao::RelatorioIss, [](TfrmAdiantamento& j) {
        // On the stack with the advances window as parent, so it is destroyed as soon as exec
        // returns.
        TfrmRelIss janela(&j);
        janela.exec();
    });
}

void imprimirPlanilhaViagem(QWidget* janela, const QString& dirRelatorio, const TelaViagem& viagem)
{
    mostraRelatorio([&] { return preparaPlanilhaViagem(*DM, dirRelatorio, viagem); },
                    QStringLiteral("Planilha de Viagem"), janela);
}

} // namespace relatorios
