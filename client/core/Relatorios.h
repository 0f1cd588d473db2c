#pragma once
// The reports of the client, without their windows: the values the layouts ask for
// (user data sets and the report function), the refund payment form's code, the
// service-tax query, and the preparation of each report from its layout file in the
// report folder. The windows read their labels and edit boxes into the structures below
// and show what is prepared here.
#include "PreparedReport.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>

class ClientDataSet;
class TDM;

namespace relatorios {

// Layout files in the report folder.
inline const QString kRequisicao = QStringLiteral("Requisicao.fr3");
inline const QString kPrestContas = QStringLiteral("PrestContas.fr3");
inline const QString kPlanilhaViagem = QStringLiteral("PlanilhaViagem.fr3");
inline const QString kRelIss = QStringLiteral("RelIss.fr3");

// The expense report screen's captions, as they read at the moment of printing.
struct TelaPrestContas {
    QString abertura;    // lblAbertura
    QString retirada;    // lblRetirada
    QString empenho;     // lblEmpenho
    QString responsavel; // lblResponsavel
    QString ordenador;   // lblOrdenador
    QString orgao;       // lblOrgao
    QString cargo;       // lblCargo
    QString valor;       // lblValorAdiantamento
    QString totalIssqn;  // the frame's lblTotalIssqn
    QString saldo;       // lblSaldo
    QString total;       // lblTotal
    QString finalidade;  // lblFinalidade
    QString fecharEm;    // lblFechar_em
    QString op;          // lblOp
};

// The trips window's boxes of the current trip and its properties.
struct TelaViagem {
    QString ida, volta, cidades, veiculo, motorista, motivo, locais, participantes, observacoes;
    QString orgao;       // IdSecretaria: the department's name
    QString responsavel; // Responsavel
};

// A caption read as an amount: every "." removed, decimal comma.
double leValor(const QString& texto);

// Variables of the user data sets, by their exact names; an unknown name (another letter
// case included) has no value (an invalid QVariant).
QVariant valorDstUser(const TelaPrestContas& tela, const QString& nome);
QVariant valorDstUserGuia(const TelaPrestContas& tela, const QString& nome);
QVariant valorDstUserViagem(const TelaViagem& tela, const QString& nome);

// The report function: valorPorExtenso (name without regard to letter case) of its first
// argument; any other function has no value.
QVariant rptUserFunction(const QString& nome, const QVariantList& parametros);

// The due-date factor of the payment form in its four positions: the factor of bank
// payment forms, starting again at 1000 after 9999 (22/02/2025 gives 1000), as the banks
// do since that date; 0 for no date.
int fatorVencimentoGuia(const QDate& vencimento);
// The 44-digit code of the refund payment form: "00091", the factor of `fecharEm`, the
// balance in centavos over ten positions (zeros when the balance is negative: nothing is
// to be refunded), "00000012" and "00000000000000001".
QString codigoBarrasGuia(const QString& fecharEm, const QString& saldo);

// The refund payment form of the requisition, for the advance the requisition prints
// (the current row of DM.qAdiantamento): its own purpose, person, department, due date,
// commitment and payment order, and the balance of its own documents (the advance's
// amount less their sum, as the expense report screen shows it). Read from the data
// server at the moment of printing, never from the captions of another advance's expense
// report.
struct GuiaRecolhimento {
    TelaPrestContas tela;  // the fields dstUserGuia reads: responsavel, orgao, finalidade, fecharEm, empenho, op, saldo
    bool devolver = false; // a balance above zero: there is something to refund
};
GuiaRecolhimento guiaDoAdiantamento(TDM& dm);

// The moment printed by the reports; tests fix it (an invalid value: the clock's).
QDateTime momentoImpressao();
void definirMomentoImpressao(const QDateTime& momento);

// Sets the service-tax query and opens it: documents dated from `inicio` to `fim` that
// carry a withheld tax, in date order.
void abreRelIss(ClientDataSet& qSQL, const QDate& inicio, const QDate& fim);

// Each report prepared from its layout `dirRelatorio` + file name. Throws
// report::ReportError (missing or malformed layout, a name the report does not offer).
// The requisition's dstUserGuia is the advance's own payment form (guiaDoAdiantamento),
// with one row when it has something to refund and none otherwise, so that a layout that
// prints the form in a master-data band over it leaves the form out.
report::PreparedReport preparaRequisicao(TDM& dm, const QString& dirRelatorio, const TelaPrestContas& tela);
report::PreparedReport preparaPrestContas(TDM& dm, const QString& dirRelatorio, const TelaPrestContas& tela);
report::PreparedReport preparaPlanilhaViagem(TDM& dm, const QString& dirRelatorio, const TelaViagem& tela);
report::PreparedReport preparaRelIss(const ClientDataSet& qSQL, const QString& dirRelatorio);

} // namespace relatorios
