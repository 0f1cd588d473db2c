/*
 * Supplies the values and the wiring of the client's reports. Screen captions reach report
 * variables through the valorDst lookups, which read amounts back with leValor and turn them into
 * words. guiaDoAdiantamento rebuilds the payment form from the database for the current advance,
 * with its bar code from codigoBarrasGuia. Each prepara function loads a report file from
 * dirRelatorio, binds data sets and lookups, and prepares the report with the print time from
 * momentoImpressao. That time is the moment set by definirMomentoImpressao while it is valid, and
 * the current time otherwise.
 */
#include "Relatorios.h"

#include "ClientDataSetSource.h"
#include "DisplayFormat.h"
#include "Report.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <cmath>
#include <memory>

namespace relatorios {

double leValor(const QString& texto)
{
    QString t = texto;
    // Dots are thousand separators in the captions and are dropped before reading: 1.234,56 is
    // read as 1234,56.
    t.remove(u'.');
    return fmt::strToFloat(t); // the captions always hold a number; anything else reads as 0
}

namespace {

// "(" words ")" for an amount that is not zero, "--" for zero.
QString extensoOuTracos(double v)
{
    return v != 0 ? u'(' + valorPorExtenso(v) + u')' : QStringLiteral("--");
}

} // namespace

QVariant valorDstUser(const TelaPrestContas& t, const QString& nome)
{
    if (nome == u"abertura")
        return t.abertura;
    if (nome == u"retirada")
        return t.retirada;
    if (nome == u"empenho")
        return t.empenho;
    if (nome == u"responsavel")
        return t.responsavel;
    if (nome == u"ordenador")
        return t.ordenador;
    if (nome == u"orgao")
        return t.orgao;
    if (nome == u"cargo")
        return t.cargo;
    if (nome == u"valor")
        return t.valor;
    if (nome == u"valoriss") {
        // t is const, so the total is copied before its dots are removed: 1.234,56 gives 1234,56.
        QString iss = t.totalIssqn;
        return iss.remove(u'.');
    }
    // Read once for the three balance names. A negative balance prints as 0,00 and its words as
    // --.
    const double saldo = leValor(t.saldo);
    if (nome == u"saldo")
        return saldo < 0 ? QStringLiteral("0,00") : t.saldo;
    if (nome == u"saldoExtenso")
        return saldo < 0 ? QStringLiteral("--") : u'(' + valorPorExtenso(saldo) + u')';
    if (nome == u"totalExtenso")
        return extensoOuTracos(leValor(t.total));
    if (nome == u"totalIssExtenso")
        return extensoOuTracos(leValor(t.totalIssqn));
    // Any other name gives an invalid QVariant.
    return {};
}

QVariant valorDstUserGuia(const TelaPrestContas& t, const QString& nome)
{
    if (nome == u"contribuinte")
        return t.responsavel;
    if (nome == u"endereco")
        return t.orgao;
    if (nome == u"descricao")
        return t.finalidade;
    if (nome == u"vencimento")
        return t.fecharEm;
    if (nome == u"empenho")
        return t.empenho;
    if (nome == u"op")
        return t.op;
    if (nome == u"total")
        return t.saldo;
    if (nome == u"barras")
        return codigoBarrasGuia(t.fecharEm, t.saldo);
    return {};
}

QVariant valorDstUserViagem(const TelaViagem& t, const QString& nome)
{
    // A table of names and fields; a match returns a copy of the field's text.
    const std::pair<const char16_t*, const QString*> variaveis[] = {
        {u"ida", &t.ida},
        {u"volta", &t.volta},
        {u"cidades", &t.cidades},
        {u"veiculo", &t.veiculo},
        {u"motorista", &t.motorista},
        {u"motivo", &t.motivo},
        {u"locais", &t.locais},
        {u"participantes", &t.participantes},
        {u"observacoes", &t.observacoes},
        {u"orgao", &t.orgao},
        {u"responsavel", &t.responsavel},
    };
    for (const auto& [variavel, valor] : variaveis)
        if (nome == QStringView(variavel))
            return *valor;
    return {};
}

QVariant rptUserFunction(const QString& nome, const QVariantList& parametros)
{
    // The name is compared ignoring case. Any other name, or no argument, gives an invalid
    // QVariant.
    if (nome.compare(QStringLiteral("valorPorExtenso"), Qt::CaseInsensitive) != 0 || parametros.isEmpty())
        return {};
    const QVariant& p = parametros.first();
    const double v = p.typeId() == QMetaType::QString ? fmt::strToFloat(p.toString()) : p.toDouble();
    return valorPorExtenso(v);
}

int fatorVencimentoGuia(const QDate& vencimento)
{
    if (!vencimento.isValid())
        return 0;
    int fator = FatorVencimento(vencimento);
    // Factors past 9999 wrap into 1000 to 9999: 10000 gives 1000, 10005 gives 1005, and 19000
    // gives 1000 again. A negative factor becomes 0.
    if (fator > 9999)
        fator = 1000 + (fator - 10000) % 9000;
    return std::max(fator, 0);
}

QString codigoBarrasGuia(const QString& fecharEm, const QString& saldo)
{
    QDate vencimento;
    // An unreadable date gives an invalid QDate, whose factor is 0.
    if (!TryStrToDate(fecharEm, vencimento))
        vencimento = QDate();
    QString centavos = saldo;
    // Separators are stripped to leave centavos: 1.234,56 becomes 123456. A negative balance gives
    // 0.
    centavos.remove(u',');
    centavos.remove(u'.');
    if (leValor(saldo) < 0)
        centavos = QStringLiteral("0");
    return QStringLiteral("00091") + ZeroEsquerda(QString::number(fatorVencimentoGuia(vencimento)), 4) +
           FixStr(centavos, 10, u'0', u'E') + ZeroEsquerda(QStringLiteral("12"), 8) +
           QStringLiteral("00000000000000001");
}

GuiaRecolhimento guiaDoAdiantamento(TDM& dm)
{
    GuiaRecolhimento g;
    ClientDataSet* a = dm.qAdiantamento;
    // Without an open advance row, the default-built result is returned.
    if (!a->active() || a->isEmpty())
        return g;
    auto campo = [a](const char* nome) { return a->fieldByName(QString::fromLatin1(nome)); };
    const qint64 solicitacao = campo("solicitacao")->asLargeInt();
    std::unique_ptr<ClientDataSet> q(dm.NovaConsulta(QStringLiteral("qSomaGuia"), nullptr));
    // The documents are summed from the database, not from the screen's data set. When the query
    // is not open or is empty, the sum is 0.
    q->setSql(QStringLiteral("select sum(valordoc) as soma from prestcontas where idsolicitacao = :psolicitacao"));
    q->paramByName(QStringLiteral("psolicitacao"))->setAsInteger(solicitacao);
    q->open();
    const double documentos = q->active() && !q->isEmpty() ? q->fieldByName(QStringLiteral("soma"))->asFloat() : 0.0;
    // To the centavo, as the screen shows the balance.
    const double saldo = std::round((campo("valor")->asFloat() - documentos) * 100) / 100;
    TelaPrestContas& t = g.tela;
    t.responsavel = campo("tomador")->asString();
    t.orgao = AjustaStr(campo("orgao")->asString(), 35);
    t.finalidade = campo("finalidade")->asString();
    t.fecharEm = fmt::dateToStr(campo("fechar_em")->asDate());
    t.empenho = QString::number(campo("empenho")->asLargeInt()) + u'/' + QString::number(campo("ano")->asLargeInt());
    t.op = campo("op")->asString();
    // A negative zero, such as rounding -0.004 yields, equals 0 and is replaced by plain 0.0
    // before formatting.
    t.saldo = fmt::formatFloat(QStringLiteral("###,###,##0.00"), saldo == 0 ? 0.0 : saldo);
    // Only a positive balance is to be returned. preparaRequisicao then gives the form one row,
    // and none otherwise.
    g.devolver = saldo > 0;
    return g;
}

namespace {
QDateTime& momentoFixo()
{
    // Invalid by default, which makes momentoImpressao use the current time.
    static QDateTime m;
    return m;
}
} // namespace

QDateTime momentoImpressao()
{
    return momentoFixo().isValid() ? momentoFixo() : QDateTime::currentDateTime();
}

void definirMomentoImpressao(const QDateTime& momento)
{
    // Passing an invalid QDateTime goes back to the current time.
    momentoFixo() = momento;
}

void abreRelIss(ClientDataSet& qSQL, const QDate& inicio, const QDate& fim)
{
    // The query is closed before its SQL and parameters change. It selects only documents with a
    // nonzero ISS between the two dates, ordered by date.
    qSQL.close();
    qSQL.setSql(QStringLiteral("Select datadoc, razaosocial, valorissqn From prestcontas where \n"
                               "datadoc between :pdata1 and :pdata2 and valorissqn <> 0 order by datadoc"));
    qSQL.paramByName(QStringLiteral("pdata1"))->setAsDate(inicio);
    qSQL.paramByName(QStringLiteral("pdata2"))->setAsDate(fim);
    qSQL.open();
}

namespace {

report::PreparedReport prepara(report::Report& rpt)
{
    rpt.setPrintDateTime(momentoImpressao());
    return rpt.prepare();
}

// The requisition and the expense report: the advances window's data sets and function.
// telaGuia: the values of the payment form; linhasGuia: its rows, when it has any.
report::PreparedReport preparaAdiantamento(TDM& dm, const QString& dirRelatorio, const QString& arquivo,
                                           const TelaPrestContas& tela, const TelaPrestContas& telaGuia,
                                           std::function<int()> linhasGuia)
{
    // The data sources are locals, and the lookups capture tela and telaGuia by reference. All of
    // them live until prepara has run within this call.
    report::Report rpt;
    rpt.loadFromFile(dirRelatorio + arquivo);
    const report::ClientDataSetSource documentos(dm.qPrestContas);
    const report::ClientDataSetSource adiantamentos(dm.qAdiantamento);
    rpt.addDataSource(QStringLiteral("dstPrestContas"), &documentos);
    rpt.addDataSource(QStringLiteral("dstAdiantamento"), &adiantamentos);
    rpt.addUserDataSet(QStringLiteral("dstUser"), [&tela](const QString& nome) { return valorDstUser(tela, nome); });
    rpt.addUserDataSet(
        QStringLiteral("dstUserGuia"), [&telaGuia](const QString& nome) { return valorDstUserGuia(telaGuia, nome); },
        linhasGuia);
    rpt.registerFunction(QStringLiteral("function valorPorExtenso(vlr: real): string;"),
                         QStringLiteral("Minhas Funções"), QStringLiteral("Valor por extenso"));
    rpt.setUserFunction(rptUserFunction);
    return prepara(rpt);
}

} // namespace

report::PreparedReport preparaRequisicao(TDM& dm, const QString& dirRelatorio, const TelaPrestContas& tela)
{
    // The form's values come from the database through guiaDoAdiantamento, while tela holds the
    // screen's values.
    const GuiaRecolhimento guia = guiaDoAdiantamento(dm);
    return preparaAdiantamento(dm, dirRelatorio, kRequisicao, tela, guia.tela,
                               [devolver = guia.devolver] { return devolver ? 1 : 0; });
}

report::PreparedReport preparaPrestContas(TDM& dm, const QString& dirRelatorio, const TelaPrestContas& tela)
{
    // The same screen values serve both lookups, and dstUserGuia gets an empty row function.
    return preparaAdiantamento(dm, dirRelatorio, kPrestContas, tela, tela, {});
}

report::PreparedReport preparaPlanilhaViagem(TDM& dm, const QString& dirRelatorio, const TelaViagem& tela)
{
    report::Report rpt;
    rpt.loadFromFile(dirRelatorio + kPlanilhaViagem);
    const report::ClientDataSetSource documentos(dm.qPrestContas);
    // The travel sheet reads qPrestContas under the name dstPViagem.
    rpt.addDataSource(QStringLiteral("dstPViagem"), &documentos);
    rpt.addUserDataSet(QStringLiteral("dstUserViagem"),
                       [&tela](const QString& nome) { return valorDstUserViagem(tela, nome); });
    return prepara(rpt);
}

report::PreparedReport preparaRelIss(const ClientDataSet& qSQL, const QString& dirRelatorio)
{
    report::Report rpt;
    rpt.loadFromFile(dirRelatorio + kRelIss);
    // Reads qSQL as it stands, such as abreRelIss leaves it.
    const report::ClientDataSetSource documentos(&qSQL);
    rpt.addDataSource(QStringLiteral("dstIss"), &documentos);
    return prepara(rpt);
}

} // namespace relatorios
