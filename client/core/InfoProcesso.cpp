#include "InfoProcesso.h"

#include "ClientDataSet.h"
#include "DisplayFormat.h"
#include "UDM.h"
#include "uFuncoes.h"

namespace InfoProcesso {
namespace {

const Field* campo(const ClientDataSet& q, const char* nome)
{
    return q.fieldByName(QString::fromLatin1(nome));
}

QString data(const ClientDataSet& q, const char* nome)
{
    const Field* f = campo(q, nome);
    return f->isNull() ? QString() : fmt::dateToStr(f->asDate());
}

} // namespace

Dados le(const ClientDataSet& q, const QString& nivel)
{
    Dados d;
    d.exportar = nivel == QLatin1String("1");
    d.solicitacao = Mascara(QString::number(campo(q, "solicitacao")->asLargeInt()), QStringLiteral("9999/999999"));
    d.processo = ZeroEsquerda(QString::number(campo(q, "processo")->asLargeInt()), 5);
    d.op = campo(q, "op")->asString();
    d.ano = QString::number(campo(q, "ano")->asLargeInt());
    d.valor = fmt::formatFloat(QStringLiteral("#0.00"), campo(q, "valor")->asFloat());
    d.abertura = data(q, "abertura");
    d.retirada = data(q, "retirada");
    d.orgao = campo(q, "orgao")->asString();
    d.ordenador = campo(q, "executor")->asString();
    d.responsavel = campo(q, "tomador")->asString();
    d.finalidade = campo(q, "finalidade")->asString();
    d.fecharEm = data(q, "fechar_em");
    d.fechado = campo(q, "status")->asString() == QLatin1String("F");
    d.anulado = campo(q, "anulado")->asString() == QLatin1String("S");
    if (d.exportar)
        d.exportar = !d.fechado && !d.anulado;
    d.rotuloAbertura = QStringLiteral("Abertura:");
    const qint64 empenho = campo(q, "empenho")->asLargeInt();
    if (empenho != 0) {
        d.empenho = ZeroEsquerda(QString::number(empenho), 6);
        d.titulo = QStringLiteral("Informações sobre o Empenho");
    } else {
        d.solicitacaoSemEmpenho = true;
        d.empenho = QStringLiteral("-");
        d.op = QStringLiteral("-");
        d.titulo = QStringLiteral("Informações sobre a Solicitação");
        d.rotuloAbertura = QStringLiteral("Solicitado em:");
        d.exportar = false;
    }
    return d;
}

EmpenhosWeb::Corpo corpo(const Dados& d, const ClientDataSet& q)
{
    EmpenhosWeb::Corpo c;
    c.id = QString(d.solicitacao).remove(QLatin1Char('/'));
    c.empenho = d.empenho;
    c.op = campo(q, "op")->asString();
    c.idorgao = QString::number(campo(q, "idorgao")->asLargeInt());
    c.idexecutor = QString::number(campo(q, "idexecutor")->asLargeInt());
    c.idtomador = QString::number(campo(q, "idtomador")->asLargeInt());
    c.idfinalidade = QString::number(campo(q, "idfinalidade")->asLargeInt());
    c.valor = LimpaValor(d.valor);
    c.abertura = DataParaMySQL(d.abertura);
    c.retirada = DataParaMySQL(d.retirada);
    c.ano = d.ano;
    return c;
}

Envio envia(EmpenhosWeb::Cliente& cliente, const QString& base, const Dados& d, const ClientDataSet& q)
{
    const QString digitos = QString(d.solicitacao).remove(QLatin1Char('/'));
    const bool existe = EmpenhosWeb::encontrado(cliente.consulta(EmpenhosWeb::url(base, digitos)));
    const EmpenhosWeb::Corpo c = corpo(d, q);
    if (existe)
        return cliente.altera(EmpenhosWeb::url(base, digitos), EmpenhosWeb::json(c, false)).aceita() ? Envio::Alterado
                                                                                                     : Envio::Recusado;
    return cliente.inclui(EmpenhosWeb::url(base), EmpenhosWeb::json(c, true)).aceita() ? Envio::Incluido
                                                                                       : Envio::Recusado;
}

bool marcaWeb(TDM& dm, QString& erro)
{
    ClientDataSet* q = dm.qAdiantamento;
    q->edit();
    q->fieldByName(QStringLiteral("web"))->setAsInteger(1);
    q->post();
    return q->applyUpdates(erro);
}

} // namespace InfoProcesso
