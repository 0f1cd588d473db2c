#pragma once
// The commitment calls of the web service (the look-up and the list by request number,
// the update and the insert of a commitment), shared by the commitment registration, the
// web commitment list and the process information windows. One small client over the
// transport library's HTTP client: no authentication, no cookies, no redirects, 10 s for
// data on each read of an answer.
#include <QList>
#include <QString>

#include <memory>
#include <string>

namespace transport {
class HttpClient;
}

// One commitment object of an answer, each member as text (at most 20 characters).
struct EmpenhoWeb {
    QString id, empenho, idorgao, idtomador, idexecutor, idfinalidade, valor, ano, abertura, retirada, op;
};

namespace EmpenhosWeb {

inline constexpr int TamanhoCampo = 20;
inline constexpr int TempoLeituraMs = 10000;

// The rows of a JSON answer: an array of objects (one row each) or a single object; any
// other answer, and text that is not JSON, has no rows. Members read by name; a missing or
// null member is empty, a number is its decimal text.
QList<EmpenhoWeb> ler(const std::string& json);

// Found: the first row's `id` is a number other than 0.
bool encontrado(const QList<EmpenhoWeb>& linhas);

// base + "empenho/" + the digits (base ends with "/"; only digits are added).
QString url(const QString& base, const QString& digitos = QString());

// The commitment sent by the update (without `id`) and the insert (with `id` first).
struct Corpo {
    QString id, empenho, op, idorgao, idexecutor, idtomador, idfinalidade, valor, abertura, retirada, ano;
};
// One line, keys in their order, every value a JSON string, CR LF at the end.
std::string json(const Corpo& corpo, bool comId);

// The statuses of success: the update answers 200, the insert 201, each with the stored
// commitment as its body.
inline constexpr long StatusAlterado = 200;
inline constexpr long StatusIncluido = 201;

// A PUT or POST answered by the service (any status).
struct Resposta {
    long status = 0;
    std::string corpo;
    // Only the answer of success counts: the status expected and, as the body, a commitment
    // object whose `id` is the request number sent. Any other status, an empty body, or a
    // body that is not the service's (a proxy's page, another commitment) is no success.
    bool confirma(long statusEsperado, const QString& id) const;
    // "resposta HTTP 500: <the start of the body>", for the technical detail of a message.
    QString detalhe() const;
};

// The answer of a look-up or a list. When the service could not be asked, or did not answer
// as it does (no connection, no answer in time, an error status, a body that is not its
// JSON), nothing is known of the commitments: that is a failure, never "not found".
struct Consulta {
    QList<EmpenhoWeb> linhas;
    // Empty when the service answered. Otherwise why it failed and what to do, then the
    // technical text ("Detalhe técnico: ..."), in Portuguese.
    QString motivo;
    bool falhou() const { return !motivo.isEmpty(); }
    // What a window shows for a failed look-up or list: that the service's copy could not be
    // seen (which says nothing of whether it holds the commitment), then the reason.
    QString mensagem() const;
};

class Cliente {
public:
    Cliente();
    ~Cliente();
    Cliente(const Cliente&) = delete;
    Cliente& operator=(const Cliente&) = delete;

    // GET. Never throws: a failed call comes back as a Consulta that failed.
    Consulta consulta(const QString& url);
    // PUT and POST with the JSON body. A call that reaches no service throws
    // transport::HttpError; an error status comes back as the answer.
    Resposta altera(const QString& url, const std::string& corpo);
    Resposta inclui(const QString& url, const std::string& corpo);

private:
    std::unique_ptr<transport::HttpClient> http_;
};

} // namespace EmpenhosWeb
