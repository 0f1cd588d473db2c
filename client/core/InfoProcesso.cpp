#include "InfoProcesso.h"

#include "CadastroEmpenho.h"
#include "ClientDataSet.h"
#include "DisplayFormat.h"
#include "Falhas.h"
#include "HttpClient.h"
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
        d.empenho = CadastroEmpenho::textoEmpenho(empenho);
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

Resultado envia(EmpenhosWeb::Cliente& cliente, const QString& base, const Dados& d, const ClientDataSet& q)
{
    const QString digitos = QString(d.solicitacao).remove(QLatin1Char('/'));
    const EmpenhosWeb::Corpo c = corpo(d, q);
    const QString naoEnviado =
        QStringLiteral("O empenho não foi enviado ao serviço web: nada foi enviado e nada foi marcado como enviado. "
                       "Verifique o endereço do serviço web (Config.ini, [geral] url) e exporte de novo. ");
    // Whether the service holds it decides between the update and the insert: without an
    // answer nothing is sent (an insert of a commitment it holds would be refused, or the
    // update of one it lacks).
    const EmpenhosWeb::Consulta existente = cliente.consulta(EmpenhosWeb::url(base, digitos));
    if (existente.falhou())
        return {Envio::Recusado, naoEnviado + existente.motivo};
    const bool existe = EmpenhosWeb::encontrado(existente.linhas);
    try {
        const EmpenhosWeb::Resposta r =
            existe ? cliente.altera(EmpenhosWeb::url(base, digitos), EmpenhosWeb::json(c, false))
                   : cliente.inclui(EmpenhosWeb::url(base), EmpenhosWeb::json(c, true));
        if (r.confirma(existe ? EmpenhosWeb::StatusAlterado : EmpenhosWeb::StatusIncluido, digitos)) {
            // The service holds it now: an advance not yet marked (its insert's answer was
            // lost) is marked by a confirmed update too.
            const bool marcar = !existe || campo(q, "web")->asInteger() != 1;
            return {existe ? Envio::Alterado : Envio::Incluido, {}, marcar};
        }
        return {Envio::Recusado,
                QStringLiteral("O serviço web não confirmou o envio do empenho: nada foi marcado como enviado. "
                               "Verifique o endereço do serviço web (Config.ini, [geral] url) e exporte de novo; se "
                               "o problema continuar, avise o administrador do serviço.\nDetalhe técnico: ") +
                    r.detalhe()};
    } catch (const transport::HttpError& e) {
        // Refused before anything left (no service at the address): nothing was sent.
        if (e.failure().outcome == transport::Outcome::NotSent)
            return {Envio::Recusado,
                    naoEnviado + falhas::explica(QString::fromUtf8(e.what()), e.failure(), falhas::Origem::ServicoWeb)};
        // Sent, and no answer in time: the service may or may not hold it now. The next
        // export looks it up first, so sending again does not duplicate it.
        return {Envio::Recusado,
                QStringLiteral("O envio do empenho ao serviço web não se completou (sem conexão ou sem resposta a "
                               "tempo): não se sabe se o serviço o guardou, e nada foi marcado como enviado. Verifique "
                               "o endereço do serviço web (Config.ini, [geral] url) e a conexão, e exporte de novo.\n"
                               "Detalhe técnico: ") +
                    QString::fromUtf8(e.what())};
    }
}

TDM::Gravacao marcaWeb(TDM& dm)
{
    ClientDataSet* q = dm.qAdiantamento;
    q->edit();
    q->fieldByName(QStringLiteral("web"))->setAsInteger(1);
    // Marked as sent only while the advance holds what was sent to the web service.
    q->guardNextChange(
        {{QStringLiteral("empenho"), QStringLiteral("op"), QStringLiteral("idorgao"), QStringLiteral("idexecutor"),
          QStringLiteral("idtomador"), QStringLiteral("idfinalidade"), QStringLiteral("valor"),
          QStringLiteral("abertura"), QStringLiteral("retirada"), QStringLiteral("ano")},
         {}});
    q->post();
    return dm.Grava(q, QStringLiteral("Registro gravado!!"), TDM::Forma::PorBotao);
}

} // namespace InfoProcesso
