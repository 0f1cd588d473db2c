/*
 * Builds and runs the advances list query held by the data module's qAdiantamento. sql turns a
 * FiltroAdiantamentos into SQL text that carries only the clauses of the filters that are set.
 * abre closes the dataset, sets that text, binds the parameters and opens it; releia refreshes a
 * list that is already open. Both first read any closed registers, then go through le, which turns
 * a DataSetError, or a dataset that stayed closed without one, into a Leitura. textoFalha and
 * textoContagem build what the user reads.
 */
#include "ListaAdiantamentos.h"

#include "ClientDataSet.h"
#include "Falhas.h"
#include "SqlConnection.h"
#include "UDM.h"

#include <QStringList>

#include <functional>

// Aberto leaves the switch and reaches the final return, so a value outside the three enumerators
// also yields "A".
QString ListaAdiantamentos::codigoStatus(FiltroAdiantamentos::Status status)
{
    switch (status) {
    case FiltroAdiantamentos::Status::Fechado:
        return QStringLiteral("F");
    case FiltroAdiantamentos::Status::Solicitacao:
        return QStringLiteral("S");
    case FiltroAdiantamentos::Status::Aberto:
        break;
    }
    return QStringLiteral("A");
}

// Status and year are always filtered; purpose and person add a clause only when set. For example,
// Fechado with finalidade 3 and order FecharEm joins the base select, the status/year line, the
// idfinalidade line and "order by fechar_em" with newlines.
QString ListaAdiantamentos::sql(const FiltroAdiantamentos& filtro)
{
    QStringList sql;
    sql << QStringLiteral(
        "select adiantamento.*, tomador.nome from adiantamento, tomador where adiantamento.idtomador = tomador.re");
    sql << QStringLiteral(" and status = :pstatus and ano = :pano");
    if (filtro.finalidade)
        sql << QStringLiteral(" and idfinalidade = :pFinalidade");
    if (filtro.tomador)
        sql << QStringLiteral(" and idtomador = :pTomador");
    switch (filtro.ordem) {
    case FiltroAdiantamentos::Ordem::Responsavel:
        sql << QStringLiteral(" order by nome");
        break;
    case FiltroAdiantamentos::Ordem::FecharEm:
        sql << QStringLiteral(" order by fechar_em");
        break;
    case FiltroAdiantamentos::Ordem::Solicitacao:
        sql << QStringLiteral(" order by solicitacao");
        break;
    }
    return sql.join(u'\n');
}

QString ListaAdiantamentos::textoContagem(int registros)
{
    return QStringLiteral("Registros exibidos: ") + QString::number(registros);
}

namespace {

// A read that raised nothing but left the list closed did not reach the data server.
ListaAdiantamentos::Leitura le(ClientDataSet* q, const std::function<void()>& leitura)
{
    try {
        leitura();
    } catch (const DataSetError& e) {
        return {false, e.message(), e.failure()};
    }
    // Without a connection there is nothing to ask, and the read counts as a success even though
    // the list is closed.
    if (!q->active() && q->connection())
        return {false, QString::fromStdString(q->connection()->lastError()), q->connection()->lastFailure()};
    return {};
}

} // namespace

ListaAdiantamentos::Leitura ListaAdiantamentos::abre(const FiltroAdiantamentos& filtro)
{
    ClientDataSet* q = dm_.qAdiantamento;
    // The names (RESPONSÁVEL and the others) are looked up in the registers: one that a failure
    // left closed is read first.
    dm_.LeCadastrosFechados();
    // Closing before setSql lets the new text, and the parameters it names, take effect on the
    // next open.
    q->close();
    q->setSql(sql(filtro));
    // Optional parameters are bound only when sql(filtro) added their clause, so the bound names
    // match the ones in the text.
    if (filtro.finalidade)
        q->paramByName(QStringLiteral("pFinalidade"))->setAsInteger(*filtro.finalidade);
    if (filtro.tomador)
        q->paramByName(QStringLiteral("pTomador"))->setAsInteger(*filtro.tomador);
    q->paramByName(QStringLiteral("pstatus"))->setAsString(codigoStatus(filtro.status));
    QueryParam* ano = q->paramByName(QStringLiteral("pano"));
    // With no year the parameter is cleared, so "ano = :pano" compares with null and no row
    // matches.
    if (filtro.ano)
        ano->setAsInteger(*filtro.ano);
    else
        ano->clear();
    return le(q, [q] { q->open(); });
}

ListaAdiantamentos::Leitura ListaAdiantamentos::releia()
{
    ClientDataSet* q = dm_.qAdiantamento;
    // A list that was never opened, or that a failed read left closed, is not refreshed; the empty
    // Leitura reports success.
    if (!q->active())
        return {};
    dm_.LeCadastrosFechados();
    return le(q, [q] { q->refresh(); });
}

QString ListaAdiantamentos::textoFalha(const Leitura& leitura)
{
    // The reason as it is: the data server down, or its own words (it cannot reach its
    // database), each with the technical text after its label.
    return QStringLiteral("A lista de adiantamentos não pôde ser lida. Quando o problema abaixo for resolvido, "
                          "clique no status do adiantamento para tentar de novo.\n") +
           falhas::explica(leitura.erro, leitura.falha);
}

// Counts the rows of qAdiantamento as it stands, which is the last successful abre or releia.
int ListaAdiantamentos::contagem() const
{
    return dm_.qAdiantamento->recordCount();
}
