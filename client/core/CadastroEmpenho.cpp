/*
 * Checks and writes one commitment row of the advances list held by the data module, and turns a
 * commitment read from the web service into the window's box texts. verificaNumeros and verifica
 * each answer either nothing or a Recusa that carries the message and the box to focus, and the
 * first failed check wins. inserir and alterar fill and post the current row of dm.qAdiantamento,
 * attaching the guard from guarda so the save is refused when a chosen register row no longer
 * exists. grava then sends the list. Several steps move the list's current row with locate, so it
 * is put back on the request afterwards.
 */
#include "CadastroEmpenho.h"

#include "Cadastros.h"
#include "ClientDataSet.h"
#include "DisplayFormat.h"
#include "EmpenhosWeb.h"
#include "Falhas.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QMap>

#include <algorithm>
#include <limits>
#include <memory>

namespace CadastroEmpenho {
namespace {

// Integer of a box (32-bit, decimal, blanks around allowed).
std::optional<int> inteiro(const QString& texto)
{
    // The field name is empty and the error text is dropped: only the value is kept, and it is
    // empty when the text is not an integer.
    return LeInteiro(texto, QString()).valor;
}

QDate dataDaResposta(const QString& texto)
{
    // Dashes are removed before the inverted-date conversion, so the answer's dash-separated date
    // reaches it as plain digits.
    QString s = texto;
    s.remove(QLatin1Char('-'));
    return StrToDate(DataInvertidaParaNormal(s, QStringLiteral("/")));
}

bool escolhido(const QVariant& chave)
{
    // A blank choice may arrive as an invalid or as a null QVariant; both count as not chosen.
    return chave.isValid() && !chave.isNull();
}

Recusa recusa(const char* mensagem, Campo foco)
{
    // The messages carry accented letters, hence the UTF-8 decoding.
    return Recusa{QString::fromUtf8(mensagem), foco};
}

DadosBusca converteMembros(const EmpenhoWeb& r);

// One to six decimal digits.
bool digitosDoEmpenho(const QString& s)
{
    // all_of is true on an empty string, so emptiness is refused first; "0042" passes, while
    // "1234567" and "12a" fail.
    return !s.isEmpty() && s.size() <= DigitosEmpenho &&
           std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

QDate fecharEm(const QDate& retirada, int prazo)
{
    // The pickup day counts as the first day: a term of 10 from day 1 closes on day 10, and a term
    // of 0 gives the day before pickup.
    return retirada.addDays(qint64(prazo) - 1);
}

QString textoEmpenho(qint64 empenho)
{
    const QString s = QString::number(empenho);
    // Shorter numbers are zero-padded, e.g. 42 becomes "000042"; longer ones are returned whole
    // rather than cut.
    return s.size() > DigitosEmpenho ? s : ZeroEsquerda(s, DigitosEmpenho);
}

QString formataValor(double valor)
{
    // Always two decimals, with at least one digit before the separator.
    return fmt::formatFloat(QStringLiteral("#0.00"), valor);
}

double leValor(const QString& texto)
{
    QString s = texto;
    // Dots are dropped as thousands separators before parsing, so "1.234,56" is read from
    // "1234,56".
    s.remove(QLatin1Char('.'));
    bool ok = false;
    const double v = fmt::strToFloat(s, &ok);
    // The message quotes the text as typed, dots included.
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' não é um valor válido").arg(texto).toStdString());
    return v;
}

DadosBusca converte(const EmpenhoWeb& r)
{
    // converteMembros fills a local DadosBusca, so on any conversion error no field reaches the
    // caller; the error is rewrapped with advice and the inner detail appended.
    try {
        return converteMembros(r);
    } catch (const EConvertError& e) {
        throw EConvertError("O empenho recebido do serviço web traz um dado que não pôde ser lido, e nenhum campo foi "
                            "preenchido. Confira o empenho no serviço web. " +
                            std::string(e.what()));
    }
}

namespace {

DadosBusca converteMembros(const EmpenhoWeb& r)
{
    DadosBusca d;
    QString valor = r.valor;
    // The service sends a dot as decimal separator; it becomes a comma before the parse, e.g.
    // "1500.5" becomes "1500,5".
    valor.replace(QLatin1Char('.'), QLatin1Char(','));
    bool ok = false;
    const double v = fmt::strToFloat(valor, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' não é um valor válido").arg(valor).toStdString());
    d.op = r.op;
    // The box takes six digits: a longer number would be cut into another commitment's.
    if (!digitosDoEmpenho(r.empenho))
        throw EConvertError(
            QStringLiteral("'%1' não é um número de empenho de até 6 dígitos").arg(r.empenho).toStdString());
    d.empenho = ZeroEsquerda(r.empenho, DigitosEmpenho);
    // The year is parsed and written back, so surrounding blanks and leading zeros disappear; a
    // non-integer throws.
    d.ano = QString::number(LeInteiroOuErro(r.ano, QStringLiteral("ano")));
    d.valor = formataValor(v);
    d.abertura = dataDaResposta(r.abertura);
    d.retirada = dataDaResposta(r.retirada);
    // Each id must be an integer, or the whole conversion fails.
    d.idorgao = LeInteiroOuErro(r.idorgao, QStringLiteral("idorgao"));
    d.idexecutor = LeInteiroOuErro(r.idexecutor, QStringLiteral("idexecutor"));
    d.idtomador = LeInteiroOuErro(r.idtomador, QStringLiteral("idtomador"));
    d.idfinalidade = LeInteiroOuErro(r.idfinalidade, QStringLiteral("idfinalidade"));
    return d;
}

} // namespace

bool solicitacaoListada(TDM& dm, const QString& digitos)
{
    ClientDataSet* q = dm.qAdiantamento;
    bool ok = false;
    const qint64 numero = digitos.toLongLong(&ok, 10);
    // Besides answering, a successful locate leaves the list's current row on the request; grava
    // relies on this to reposition. A non-number or a closed list gives false.
    return ok && q->active() && q->locate(QStringLiteral("solicitacao"), numero);
}

std::optional<Recusa> verificaChaves(TDM& dm, const Entrada& e)
{
    // The save's own conditions, each looked up alone; its table names the box.
    const QMap<QString, Campo> caixas{{QStringLiteral("orgao"), Campo::Secretaria},
                                      {QStringLiteral("executor"), Campo::Ordenador},
                                      {QStringLiteral("tomador"), Campo::Responsavel},
                                      {QStringLiteral("finalidade"), Campo::Finalidade}};
    // Only single-column conditions are looked up; the four built by guarda each have one.
    for (const SaveCondition& c : guarda(e, false).conditions) {
        if (c.where.size() != 1)
            continue;
        // A fresh query per condition, released at the end of each pass.
        std::unique_ptr<ClientDataSet> q(dm.NovaConsulta(QStringLiteral("qConfereChave"), nullptr));
        // Table and column are the condition's own names, never typed; the key is a parameter.
        q->setSql(
            QStringLiteral("select count(*) as total from %1 where %2 = :pchave").arg(c.table, c.where.first().first));
        // A key that is not a number becomes 0 here.
        q->paramByName(QStringLiteral("pchave"))->setAsInteger(c.where.first().second.toLongLong());
        try {
            q->open();
        } catch (const DataSetError&) {
            // A failed or empty read refuses nothing: the check is left to the save's own guard.
            return std::nullopt;
        }
        if (!q->active() || q->isEmpty())
            return std::nullopt;
        // A count of zero means the chosen row is gone; a table missing from the map names no box.
        if (q->field(0)->asLargeInt() == 0)
            return Recusa{c.message, caixas.value(c.table, Campo::Nenhum)};
    }
    return std::nullopt;
}

int pendencias(TDM& dm, qint64 idtomador)
{
    std::unique_ptr<ClientDataSet> qAux(dm.NovaConsulta(QStringLiteral("qAux"), nullptr));
    // Open advances ('A') and marked requests ('S') both count as pendencies.
    qAux->setSql(QStringLiteral("select count(*) as total from adiantamento "
                                "where idtomador = :ptomador and (status = 'A' or status = 'S')"));
    qAux->paramByName(QStringLiteral("ptomador"))->setAsInteger(idtomador);
    qAux->open();
    if (!qAux->active())
        throw DataSetError(QStringLiteral("Sem conexão com o servidor de dados: não foi possível contar as "
                                          "pendências do responsável. Verifique a conexão e grave de novo."));
    // An empty result counts as zero pendencies.
    return qAux->isEmpty() ? 0 : int(qAux->field(0)->asLargeInt());
}

std::optional<Recusa> verifica(TDM& dm, bool insercao, const Entrada& e)
{
    // The checks below, the boxes' keys and the process number drawn after them rest on the
    // advances and the registers: a list that a failure left closed is read again first, and
    // while one cannot be read nothing is saved and no number is drawn.
    QString erro;
    transport::Failure falha;
    // Closed registers are read again first, then the advances list if a failure left it closed.
    bool lidas = dm.LeCadastrosFechados(&erro, &falha);
    if (lidas && !dm.qAdiantamento->active())
        lidas = TDM::LeDeNovo(dm.qAdiantamento, &erro, &falha);
    if (!lidas)
        return Recusa{QStringLiteral("Não foi possível ler do servidor de dados a lista de adiantamentos ou os "
                                     "cadastros: nada foi gravado e nenhum número de processo foi usado. Verifique a "
                                     "conexão com o servidor e clique em Gravar de novo.\n") +
                          falhas::explica(erro, falha),
                      Campo::Nenhum};
    // Order of checks: the request, then on insertion the duplicates and pendencies, then the
    // required boxes in the order Responsável, Finalidade, Secretaria, Ordenador, Empenho, Valor,
    // OP.
    if (e.solicitacao.isEmpty())
        return recusa("Campo Solicitação deve ser preenchido!!", Campo::Solicitacao);
    if (insercao) {
        // This locate also moves the current row of the shared list.
        if (solicitacaoListada(dm, e.solicitacao))
            return recusa("Esta solicitação já foi incluída!!", Campo::Nenhum);
        // An empty or oversized number is left to the checks that name it.
        const auto empenho = inteiro(e.empenho), ano = inteiro(e.ano);
        ClientDataSet* q = dm.qAdiantamento;
        // Commitment "0" is never treated as a duplicate; others are matched on the pair of
        // commitment and year, e.g. 42 with the same year already listed is refused.
        if (e.empenho != QLatin1String("0") && empenho && ano && q->active() &&
            q->locate(QStringLiteral("empenho;ano"), QVariantList{*empenho, *ano}))
            return recusa("Este empenho já foi incluido!!", Campo::Nenhum);
        // Only checked when a responsible is chosen; a count of exactly two is refused.
        if (escolhido(e.idtomador) && pendencias(dm, e.idtomador.toLongLong()) == 2)
            return recusa("Este responsável já tem duas pendências!!", Campo::Nenhum);
    }
    if (!escolhido(e.idtomador))
        return recusa("Campo Responsável deve ser preenchido!!", Campo::Responsavel);
    if (!escolhido(e.idfinalidade))
        return recusa("Campo Finalidade deve ser preenchido!!", Campo::Finalidade);
    if (!escolhido(e.idorgao))
        return recusa("Campo Secretaria deve ser preenchido!!", Campo::Secretaria);
    if (!escolhido(e.idexecutor))
        return recusa("Campo Ordenador deve ser preenchido!!", Campo::Ordenador);
    if (e.empenho.isEmpty())
        return recusa("Campo Empenho deve ser preenchido!!", Campo::Empenho);
    if (e.valor.isEmpty())
        return recusa("Campo Valor deve ser preenchido!!", Campo::Valor);
    if (e.op.isEmpty())
        return recusa("Campo OP deve ser preenchido!!", Campo::Op);
    return std::nullopt;
}

std::optional<Recusa> verificaNumeros(const Entrada& e)
{
    // The refusal carries LeInteiro's own message naming the box.
    const auto le = [](const QString& texto, const char* campo, Campo foco) -> std::optional<Recusa> {
        const LeituraInteiro l = LeInteiro(texto, QString::fromUtf8(campo));
        if (l.valor)
            return std::nullopt;
        return Recusa{l.erro, foco};
    };
    if (auto r = le(e.solicitacao, "Solicitação", Campo::Solicitacao))
        return r;
    if (auto r = le(e.empenho, "Empenho", Campo::Empenho))
        return r;
    // A longer number (typed before the box was limited) would be shown and sent cut.
    if (e.empenho.trimmed().size() > DigitosEmpenho)
        return Recusa{QStringLiteral("O número do empenho tem no máximo %1 dígitos!! Corrija o campo Empenho e grave "
                                     "de novo.")
                          .arg(DigitosEmpenho),
                      Campo::Empenho};
    // A marked request is saved without an OP, so its OP is not checked here.
    if (!e.solicitacaoMarcada)
        if (auto r = le(e.op, "OP", Campo::Op))
            return r;
    if (!inteiro(e.ano))
        return Recusa{QStringLiteral("O ano do empenho não é válido!! Corrija a data do empenho."), Campo::Nenhum};
    try {
        // The value is only tested; the parsed result is discarded.
        leValor(e.valor);
    } catch (const EConvertError&) {
        return Recusa{QStringLiteral("O valor digitado não é um número válido!! Corrija o campo Valor."), Campo::Valor};
    }
    return std::nullopt;
}

namespace {

// The fields that an insert and an alteration set alike, in their order.
void camposComuns(ClientDataSet* q, const Entrada& e)
{
    auto campo = [q](const char* nome) { return q->fieldByName(QString::fromLatin1(nome)); };
    campo("empenho")->setAsInteger(LeInteiroOuErro(e.empenho, QStringLiteral("Empenho")));
    campo("ano")->setAsInteger(LeInteiroOuErro(e.ano, QStringLiteral("Ano")));
    campo("abertura")->setAsDate(e.abertura);
    // A marked request has neither pickup nor closing date yet, so both are cleared, including on
    // an alteration that had them.
    if (e.solicitacaoMarcada) {
        campo("retirada")->clear();
        campo("fechar_em")->clear();
    } else {
        campo("retirada")->setAsDate(e.retirada);
        campo("fechar_em")->setAsDate(e.fecharEm);
    }
    campo("valor")->setAsFloat(leValor(e.valor));
    campo("idtomador")->setAsInteger(e.idtomador.toLongLong());
    campo("idfinalidade")->setAsInteger(e.idfinalidade.toLongLong());
    campo("idexecutor")->setAsInteger(e.idexecutor.toLongLong());
    campo("idorgao")->setAsInteger(e.idorgao.toLongLong());
    // The OP is stored as the text of its parsed integer, so "007" is stored as "7".
    campo("op")->setAsString(QString::number(LeInteiroOuErro(e.op, QStringLiteral("OP"))));
}

} // namespace

void inserir(TDM& dm, const Entrada& e, qint64 processo)
{
    ClientDataSet* q = dm.qAdiantamento;
    // Any failure cancels the appended row before rethrowing, so the shared list is not left
    // inserting.
    q->append();
    try {
        auto campo = [q](const char* nome) { return q->fieldByName(QString::fromLatin1(nome)); };
        campo("solicitacao")->setAsInteger(e.solicitacao.toLongLong());
        campo("processo")->setAsInteger(processo);
        camposComuns(q, e);
        // S for a marked request, A for an open advance.
        campo("status")->setAsString(iif(e.solicitacaoMarcada, "S", "A"));
        campo("anulado")->setAsString(QStringLiteral("N"));
        campo("devolucao")->setAsFloat(0);
        campo("web")->setAsInteger(0);
        // The guard applies to this post only.
        q->guardNextChange(guarda(e, false));
        q->post();
    } catch (...) {
        q->cancel();
        throw;
    }
}

void alterar(TDM& dm, const Entrada& e, const QDate& hoje)
{
    ClientDataSet* q = dm.qAdiantamento;
    q->edit();
    try {
        auto campo = [q](const char* nome) { return q->fieldByName(QString::fromLatin1(nome)); };
        camposComuns(q, e);
        // Annulling closes the advance today: status F, closing date and the annulled flag.
        if (e.anular) {
            campo("status")->setAsString(QStringLiteral("F"));
            campo("fechamento")->setAsDate(hoje);
            campo("anulado")->setAsString(QStringLiteral("S"));
        } else {
            campo("status")->setAsString(iif(e.solicitacaoMarcada, "S", "A"));
            campo("anulado")->setAsString(QStringLiteral("N"));
        }
        campo("devolucao")->setAsFloat(0);
        q->guardNextChange(guarda(e, true));
        q->post();
    } catch (...) {
        q->cancel();
        throw;
    }
}

// Each condition requires at least one row of the register with the chosen key; its message names
// that register.
ChangeGuard guarda(const Entrada& e, bool alteracao)
{
    const QString naoExisteMais =
        QStringLiteral("%1 escolhid%2 não existe mais no cadastro: foi excluíd%2 ou teve %3 alterado por outro usuário "
                       "agora há pouco. Nada foi gravado; as listas foram lidas de novo: escolha %4 outra vez e "
                       "grave de novo.");
    auto existe = [&](const char* tabela, const char* coluna, const QVariant& chave, const QString& texto) {
        SaveCondition c;
        c.table = QString::fromLatin1(tabela);
        // The key is taken as a 64-bit integer; a blank choice gives 0.
        c.where = {{QString::fromLatin1(coluna), chave.toLongLong()}};
        c.rows = SaveCondition::Rows::Some;
        c.message = texto;
        return c;
    };
    ChangeGuard g;
    g.conditions << existe("orgao", "id", e.idorgao,
                           naoExisteMais.arg(QStringLiteral("A secretaria"), QStringLiteral("a"),
                                             QStringLiteral("o número"), QStringLiteral("a secretaria")))
                 << existe("executor", "re", e.idexecutor,
                           naoExisteMais.arg(QStringLiteral("O ordenador"), QStringLiteral("o"), QStringLiteral("o RE"),
                                             QStringLiteral("o ordenador")))
                 << existe("tomador", "re", e.idtomador,
                           naoExisteMais.arg(QStringLiteral("O responsável"), QStringLiteral("o"),
                                             QStringLiteral("o RE"), QStringLiteral("o responsável")))
                 << existe("finalidade", "id", e.idfinalidade,
                           naoExisteMais.arg(QStringLiteral("A finalidade"), QStringLiteral("a"),
                                             QStringLiteral("o número"), QStringLiteral("a finalidade")));
    // The change of a commitment rests on the status the window was filled from: a
    // commitment closed meanwhile is not reopened or given a new amount unseen.
    if (alteracao)
        g.match << QStringLiteral("status");
    return g;
}

bool grava(TDM& dm, const QString& solicitacao, bool* escolhaDeNovo)
{
    // The flag is optional and tells the caller to let the user choose again with the boxes kept.
    if (escolhaDeNovo)
        *escolhaDeNovo = false;
    // Sends the list's pending change to the data server.
    const TDM::Gravacao g = dm.Grava(dm.qAdiantamento);
    if (g.desfecho == TDM::Desfecho::NaoEnviada) {
        // Nothing was written: the boxes keep what was typed and the window stays open for
        // another "Gravar"; the shared list is not left inserting or editing behind it.
        dm.qAdiantamento->cancel();
        if (escolhaDeNovo)
            *escolhaDeNovo = true;
        return false;
    }
    if (!g.aceita()) {
        // Only a refusal caused by unmet conditions rereads the register lists; other failures
        // just return false.
        if (g.desfecho == TDM::Desfecho::Recusada && !dm.qAdiantamento->unmetConditions().isEmpty()) {
            // The boxes offer what the registers hold now; the list is back on the request.
            for (ClientDataSet* q : {dm.qOrgao, dm.qExecutor, dm.qTomador, dm.qFinalidade})
                cadastros::releLista(q);
            // The rereads may move the list, so the current row is put back on the request.
            solicitacaoListada(dm, solicitacao);
            if (escolhaDeNovo)
                *escolhaDeNovo = true;
        }
        return false;
    }
    // After an accepted save the current row is again the saved request.
    solicitacaoListada(dm, solicitacao);
    return true;
}

} // namespace CadastroEmpenho
