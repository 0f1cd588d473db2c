/*
 * Talks to the web service that holds the commitments over HTTP. Cliente::consulta sends a GET and
 * turns the JSON reply into EmpenhoWeb rows through linhasDe. inclui and altera send POST and PUT
 * with bodies built by json() and return the raw Resposta, which the caller checks with confirma.
 * Parsing uses nlohmann's non-throwing mode: bad text gives a discarded value, which every test
 * here treats as neither object nor array.
 */
#include "EmpenhosWeb.h"

#include "Falhas.h"
#include "HttpClient.h"

#include <nlohmann/json.hpp>

namespace EmpenhosWeb {
namespace {

const char* const kTipoConteudo = "application/json; charset=UTF-8";

// A string is taken as it is; a number or boolean becomes its JSON text (12.5 becomes "12.5", true
// becomes "true"). An absent or null member, an object or an array gives an empty text. The result
// is cut to TamanhoCampo characters.
QString texto(const nlohmann::json& objeto, const char* nome)
{
    const auto it = objeto.find(nome);
    if (it == objeto.end() || it->is_null())
        return {};
    QString s;
    if (it->is_string())
        s = QString::fromStdString(it->get<std::string>());
    else if (it->is_number() || it->is_boolean())
        s = QString::fromStdString(it->dump());
    else
        return {}; // an object or array is no value of these members
    return s.left(TamanhoCampo);
}

// Members missing from the object leave their fields empty.
EmpenhoWeb linha(const nlohmann::json& o)
{
    EmpenhoWeb e;
    e.id = texto(o, "id");
    e.empenho = texto(o, "empenho");
    e.idorgao = texto(o, "idorgao");
    e.idtomador = texto(o, "idtomador");
    e.idexecutor = texto(o, "idexecutor");
    e.idfinalidade = texto(o, "idfinalidade");
    e.valor = texto(o, "valor");
    e.ano = texto(o, "ano");
    e.abertura = texto(o, "abertura");
    e.retirada = texto(o, "retirada");
    e.op = texto(o, "op");
    return e;
}

// A single object gives one row. In an array, only the object elements become rows. Any other
// value gives an empty list.
QList<EmpenhoWeb> linhasDe(const nlohmann::json& j)
{
    QList<EmpenhoWeb> linhas;
    if (j.is_object()) {
        linhas << linha(j);
    } else if (j.is_array()) {
        for (const auto& o : j)
            if (o.is_object())
                linhas << linha(o);
    }
    return linhas;
}

} // namespace

// Invalid JSON gives an empty list instead of an exception.
QList<EmpenhoWeb> ler(const std::string& corpo)
{
    return linhasDe(nlohmann::json::parse(corpo, nullptr, false));
}

// Only the first row's id counts, read in base 10 after trimming: "  42 " counts as found, while
// "", "0" and "abc" do not.
bool encontrado(const QList<EmpenhoWeb>& linhas)
{
    if (linhas.isEmpty())
        return false;
    bool ok = false;
    const qint64 id = linhas.front().id.trimmed().toLongLong(&ok, 10);
    return ok && id != 0;
}

// For example, when 201 is expected, a body of {"id":"42"} confirms id "42". A numeric 42 does
// too, because texto prints it as "42".
bool Resposta::confirma(long statusEsperado, const QString& id) const
{
    if (status != statusEsperado || corpo.empty())
        return false;
    const nlohmann::json j = nlohmann::json::parse(corpo, nullptr, false);
    return j.is_object() && texto(j, "id") == id;
}

// Whitespace runs collapse to single spaces, and text past 200 characters is cut and ends with
// "...". An empty body shows a placeholder.
QString Resposta::detalhe() const
{
    constexpr qsizetype kInicio = 200;
    QString inicio = QString::fromUtf8(corpo).simplified();
    if (inicio.size() > kInicio)
        inicio = inicio.left(kInicio) + QStringLiteral("...");
    return QStringLiteral("resposta HTTP %1: %2")
        .arg(status)
        .arg(inicio.isEmpty() ? QStringLiteral("(sem conteúdo)") : inicio);
}

// Only joins the parts, so the base must already end with "/".
QString url(const QString& base, const QString& digitos)
{
    return base + QStringLiteral("empenho/") + digitos;
}

// ordered_json keeps insertion order, so the members go out in the order written here. The id is
// added only when comId is set, and the body ends with CRLF.
std::string json(const Corpo& c, bool comId)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (comId)
        j["id"] = c.id.toStdString();
    j["empenho"] = c.empenho.toStdString();
    j["op"] = c.op.toStdString();
    j["idorgao"] = c.idorgao.toStdString();
    j["idexecutor"] = c.idexecutor.toStdString();
    j["idtomador"] = c.idtomador.toStdString();
    j["idfinalidade"] = c.idfinalidade.toStdString();
    j["valor"] = c.valor.toStdString();
    j["abertura"] = c.abertura.toStdString();
    j["retirada"] = c.retirada.toStdString();
    j["ano"] = c.ano.toStdString();
    return j.dump() + "\r\n";
}

// Each request gets the fixed read timeout and no basic-auth credentials.
Cliente::Cliente() : http_(std::make_unique<transport::HttpClient>())
{
    http_->setReadTimeoutMs(TempoLeituraMs);
    http_->clearBasicAuth();
    // An insert that libcurl sent again by itself on a reused connection could be stored
    // twice, and a refused second attempt would hide that the first one arrived.
    http_->setFreshConnection(true);
}

Cliente::~Cliente() = default;

QString Consulta::mensagem() const
{
    return QStringLiteral("Não foi possível consultar os empenhos do serviço web: não se sabe se ele tem o empenho "
                          "procurado. ") +
           motivo;
}

// There are three ways to fail, and each fills motivo and leaves linhas empty: a transport error,
// a status outside 200–299, or a body that is neither a JSON array nor an object.
Consulta Cliente::consulta(const QString& endereco)
{
    Consulta c;
    transport::HttpResponse r;
    try {
        r = http_->get(endereco.toStdString());
    } catch (const transport::HttpError& e) {
        c.motivo = falhas::explica(QString::fromUtf8(e.what()), e.failure(), falhas::Origem::ServicoWeb);
        return c;
    }
    const Resposta resposta{r.status, r.body};
    if (r.status < 200 || r.status > 299) {
        c.motivo = falhas::explica(resposta.detalhe(), transport::Failure{transport::Outcome::Refused, 0, r.status},
                                   falhas::Origem::ServicoWeb);
        return c;
    }
    // The service answers a JSON array (or one object); anything else is not its answer.
    const nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_array() && !j.is_object()) {
        c.motivo = falhas::explica(resposta.detalhe(), transport::Failure{transport::Outcome::Refused, 0, 0, true},
                                   falhas::Origem::ServicoWeb);
        return c;
    }
    c.linhas = linhasDe(j);
    return c;
}

// HttpError is not caught here, so it reaches the caller. Any status is returned as it is, for
// confirma to judge.
Resposta Cliente::altera(const QString& endereco, const std::string& corpo)
{
    const transport::HttpResponse r = http_->put(endereco.toStdString(), corpo, kTipoConteudo);
    return {r.status, r.body};
}

// Like altera but with POST; the fresh connection set in the constructor keeps libcurl from
// re-sending the insert.
Resposta Cliente::inclui(const QString& endereco, const std::string& corpo)
{
    const transport::HttpResponse r = http_->post(endereco.toStdString(), corpo, kTipoConteudo);
    return {r.status, r.body};
}

} // namespace EmpenhosWeb
