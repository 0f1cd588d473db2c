/*
 * Checks again against the data server, just before a write, that an advance still matches what
 * the screen shows. The screen first calls SolicitacaoDosDocumentos and StatusDaLista to learn
 * which advance and status it shows. It then passes them to Conferir, which runs one query for the
 * status, document count and document sum and turns each mismatch into a Resultado and a user
 * text. AdiantamentoNoStatus builds the condition the server checks during the write itself. Every
 * refusal text joins kNadaGravado, so the user always reads that nothing was stored.
 */
#include "ConferenciaAdiantamento.h"

#include "ClientDataSet.h"
#include "Falhas.h"
#include "UDM.h"

#include <cmath>
#include <memory>

namespace ConferenciaAdiantamento {
namespace {

// Ends with "; " and kVolte starts in lower case, so the two join into one sentence after any
// first sentence.
const QString kNadaGravado = QStringLiteral("Nada foi gravado; ");
const QString kVolte = QStringLiteral("volte à lista de adiantamentos e abra a prestação de contas novamente.");

Conferencia falha(Resultado r, const QString& texto)
{
    return Conferencia{r, texto};
}

qint64 centavos(double valor)
{
    return std::llround(valor * 100.0);
}

} // namespace

QString TextoDesconhecido()
{
    return QStringLiteral("Não foi possível saber a qual adiantamento este documento pertence: a lista de "
                          "adiantamentos não está carregada ou mostra outro adiantamento. ") +
           kNadaGravado + kVolte;
}

QString TextoDocumentosMudaram()
{
    return QStringLiteral("Os documentos desta prestação de contas foram alterados por outro usuário. ") +
           kNadaGravado +
           QStringLiteral("a lista de documentos foi lida novamente: confira o saldo e tente outra vez.");
}

// The write is refused by the data server unless an adiantamento row still has both this
// solicitacao and this status. The message tells the user that nothing was written and to reopen
// the report.
SaveCondition AdiantamentoNoStatus(qint64 solicitacao, const QString& status)
{
    SaveCondition c;
    c.table = QStringLiteral("adiantamento");
    c.where = {{QStringLiteral("solicitacao"), solicitacao}, {QStringLiteral("status"), status}};
    c.rows = SaveCondition::Rows::Some;
    c.message = QStringLiteral("Esta prestação de contas foi encerrada, reativada ou excluída por outro usuário agora "
                               "há pouco. ") +
                kNadaGravado + kVolte;
    return c;
}

// 0 is the "unknown" marker; Conferir turns it into Resultado::Desconhecido.
qint64 SolicitacaoDosDocumentos(TDM& dm)
{
    ClientDataSet* lista = dm.qAdiantamento;
    if (!lista->active() || lista->isEmpty())
        return 0;
    const Field* campo = lista->findField(QStringLiteral("solicitacao"));
    if (!campo || campo->isNull())
        return 0;
    const qint64 solicitacao = campo->asLargeInt();
    // For example, with the list on advance 15 and the documents read with psolicitacao 12, the
    // answer is 0. When the parameter is absent or null, no comparison is made.
    if (const QueryParam* p = dm.qPrestContas->findParam(QStringLiteral("psolicitacao")); p && !p->isNull())
        if (p->value.toLongLong() != solicitacao)
            return 0;
    return solicitacao;
}

// Empty when the list is closed or empty or has no status field; Conferir then compares the
// database status with the empty text.
QString StatusDaLista(TDM& dm)
{
    ClientDataSet* lista = dm.qAdiantamento;
    if (!lista->active() || lista->isEmpty())
        return {};
    const Field* campo = lista->findField(QStringLiteral("status"));
    return campo ? campo->asString() : QString();
}

Conferencia Conferir(TDM& dm, qint64 solicitacao, const QString& statusNaTela, const ClientDataSet* documentos)
{
    if (solicitacao == 0)
        return falha(Resultado::Desconhecido, TextoDesconhecido());
    // The unique_ptr frees the query on every return, the exception path included.
    std::unique_ptr<ClientDataSet> q(dm.NovaConsulta(QStringLiteral("qConfereAdiantamento"), nullptr));
    // One round trip gives status, count and sum. Each named placeholder appears once, so the same
    // number is bound to three names below.
    q->setSql(QStringLiteral("select status, "
                             "(select count(*) from prestcontas where idsolicitacao = :pqtd) as qtd, "
                             "(select sum(valordoc) from prestcontas where idsolicitacao = :psoma) as soma "
                             "from adiantamento where solicitacao = :psolicitacao"));
    for (const char* nome : {"pqtd", "psoma", "psolicitacao"})
        q->paramByName(QString::fromLatin1(nome))->setAsInteger(solicitacao);
    // Only DataSetError is turned into SemResposta; any other exception reaches the caller.
    try {
        q->open();
    } catch (const DataSetError& e) {
        return falha(Resultado::SemResposta,
                     QStringLiteral("Não foi possível conferir o adiantamento no servidor de dados. ") + kNadaGravado +
                         QStringLiteral("tente novamente em instantes.\n") + falhas::explica(e));
    }
    // A query that opened without an exception but is not active is also treated as no answer.
    if (!q->active())
        return falha(Resultado::SemResposta, QStringLiteral("O servidor de dados não respondeu. ") + kNadaGravado +
                                                 QStringLiteral("tente novamente em instantes."));
    // No row means no advance with this number remains.
    if (q->isEmpty())
        return falha(Resultado::Excluido, QStringLiteral("Este adiantamento foi excluído por outro usuário. ") +
                                              kNadaGravado + QStringLiteral("volte à lista de adiantamentos."));
    const QString status = q->fieldByName(QStringLiteral("status"))->asString();
    // For example, a screen showing "A" while the database holds "F" gives Encerrado. Any other
    // status that differs gives Alterado.
    if (status != statusNaTela) {
        if (status == QLatin1String("F"))
            return falha(Resultado::Encerrado,
                         QStringLiteral("Esta prestação de contas foi encerrada por outro usuário. ") + kNadaGravado +
                             kVolte);
        if (status == QLatin1String("A"))
            return falha(Resultado::Reativado,
                         QStringLiteral("Esta prestação de contas foi reativada por outro usuário. ") + kNadaGravado +
                             kVolte);
        return falha(Resultado::Alterado,
                     QStringLiteral("Este adiantamento foi alterado por outro usuário. ") + kNadaGravado + kVolte);
    }
    // Only when documents are given: both the count (compared with recordCount) and the sum in
    // cents (compared with the "Soma" aggregate, null read as 0) must match. Three documents on
    // screen against four in the database give DocumentosMudaram.
    if (documentos) {
        const qint64 qtd = q->fieldByName(QStringLiteral("qtd"))->asLargeInt();
        const qint64 soma = centavos(q->fieldByName(QStringLiteral("soma"))->asFloat());
        const QVariant naTela = documentos->aggregateValue(QStringLiteral("Soma"));
        if (qtd != documentos->recordCount() || soma != centavos(naTela.isNull() ? 0.0 : naTela.toDouble()))
            return falha(Resultado::DocumentosMudaram, TextoDocumentosMudaram());
    }
    // A default Conferencia is Confere with an empty text.
    return {};
}

} // namespace ConferenciaAdiantamento
