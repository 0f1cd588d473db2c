/*
 * Covers the expense report of the data module's current advance. The balance is a plain
 * difference, and the documents' sums are read from the qPrestContas aggregates. Closing and
 * reopening write fields on qAdiantamento's current row, and each is saved through dm_.Grava.
 * Closing attaches a change guard before posting, so the save holds only while the database still
 * has the advance's amount and the documents as counted and summed on screen. The refund notice is
 * built from deposit details, either passed in or read from InstallSettings.
 */
#include "PrestacaoContas.h"

#include "ClientDataSet.h"
#include "ConferenciaAdiantamento.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QStringList>

// A plain difference with no rounding: 1000 advanced and 1200 in documents gives -200.
double PrestacaoContas::saldo(double adiantamento, double documentos)
{
    return adiantamento - documentos;
}

PrestacaoContas::Totais PrestacaoContas::totaisDocumentos() const
{
    Totais t;
    // A null aggregate leaves the optional empty, so having no documents is told apart from
    // documents that sum to 0.
    const QVariant soma = dm_.qPrestContas->aggregateValue(QStringLiteral("Soma"));
    if (!soma.isNull())
        t.documentos = soma.toDouble();
    const QVariant somaIss = dm_.qPrestContas->aggregateValue(QStringLiteral("SomaIss"));
    if (!somaIss.isNull())
        t.issqn = somaIss.toDouble();
    return t;
}

TDM::Gravacao PrestacaoContas::encerra(const QDate& hoje, double saldo)
{
    ClientDataSet* q = dm_.qAdiantamento;
    q->edit();
    q->fieldByName(QStringLiteral("fechamento"))->setAsDate(hoje);
    q->fieldByName(QStringLiteral("datadev"))->setAsDate(hoje);
    q->fieldByName(QStringLiteral("devolucao"))->setAsFloat(saldo);
    q->fieldByName(QStringLiteral("status"))->setAsString(QStringLiteral("F"));
    // The refund is the amount less the documents as the screen holds them: it is written
    // only while the database holds that same amount and those same documents.
    ChangeGuard g;
    g.match << QStringLiteral("valor");
    SaveCondition docs;
    docs.table = QStringLiteral("prestcontas");
    docs.where = {{QStringLiteral("idsolicitacao"), q->fieldByName(QStringLiteral("solicitacao"))->asLargeInt()}};
    docs.rows = SaveCondition::Rows::Exactly;
    // Example: three documents on screen summing 450.00 give count 3 and sum 450.00. With no
    // document the count is 0 and the sum falls back to 0.0.
    docs.count = dm_.qPrestContas->recordCount();
    docs.sumField = QStringLiteral("valordoc");
    docs.sum = totaisDocumentos().documentos.value_or(0.0);
    docs.message = ConferenciaAdiantamento::TextoDocumentosMudaram();
    g.conditions << docs;
    // The guard is set after the field writes and before post, so it goes with the change that
    // post produces.
    q->guardNextChange(g);
    q->post();
    return dm_.Grava(q, QStringLiteral("Empenho encerrado!!"), TDM::Forma::PorBotao);
}

TDM::Gravacao PrestacaoContas::reativa()
{
    ClientDataSet* q = dm_.qAdiantamento;
    q->edit();
    // Unlike closing, reopening sets no guard, and it also resets anulado to N.
    q->fieldByName(QStringLiteral("fechamento"))->clear();
    q->fieldByName(QStringLiteral("datadev"))->clear();
    q->fieldByName(QStringLiteral("devolucao"))->setAsFloat(0);
    q->fieldByName(QStringLiteral("status"))->setAsString(QStringLiteral("A"));
    q->fieldByName(QStringLiteral("anulado"))->setAsString(QStringLiteral("N"));
    q->post();
    return dm_.Grava(q, QStringLiteral("Empenho Reativado!!"), TDM::Forma::PorBotao);
}

QString PrestacaoContas::avisoDevolucao(const InstallSettings::Deposit& d)
{
    const QString cnpj = SoOsDigitos(d.cnpj);
    return QStringList{QStringLiteral("O Saldo não utilizado, bem como o ISS quando houver, deve ser devolvido."),
                       QStringLiteral("Utilize os dados para depósito ou pix usando agência e conta:"), d.banco,
                       QStringLiteral("AG: ") + d.agencia + QStringLiteral("    C/C: ") + d.conta,
                       QStringLiteral("CNPJ: ") + cnpj}
        .join(QStringLiteral("\r\n"));
}

QString PrestacaoContas::avisoDevolucao()
{
    return avisoDevolucao(InstallSettings().deposit());
}
