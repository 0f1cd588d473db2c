/*
 * Talks to a pooler data service by posting JSON requests, built by the wire encoder, over one
 * HttpClient made on first use. connect() sends an echo to check that the server knows the named
 * pooler and to learn the server instance. run(), read(), execute() and apply() build requests and
 * pass them through send(). send() tags each request that may write with a random id; when a
 * failure leaves open whether the server acted, askFate() asks what became of that id and may
 * recover the lost answer. report() keeps the last error and calls the event handler after each
 * call.
 */
#include "PoolerConnection.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>

namespace transport {
namespace {

// Every request but the echo and a plain SELECT may write. Such a request goes on a fresh
// connection, so that libcurl never sends it a second time by itself.
bool mayWrite(const wire::Request& request)
{
    // Example: "  SELECT * FROM t" and "select(1)" count as reads, while "selected", "WITH x AS
    // (...) SELECT ..." and a bare "select" count as writes, so any doubt falls on the
    // fresh-connection side.
    if (request.op == wire::Operation::Echo)
        return false;
    if (request.op != wire::Operation::Read)
        return true;
    const std::string& sql = request.sql;
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    static const char select[] = "select";
    for (std::size_t k = 0; k + 1 < sizeof select; ++k, ++i)
        if (i >= sql.size() || std::tolower(static_cast<unsigned char>(sql[i])) != select[k])
            return true;
    // A plain SELECT: the word ends there (a blank, a parenthesis, '*'...); "selected" or
    // "select_x" is another word, and "select" alone is no statement.
    const bool plainSelect = i < sql.size() && !std::isalnum(static_cast<unsigned char>(sql[i])) && sql[i] != '_';
    return !plainSelect;
}

// 128 random bits in hexadecimal: no two requests of any client share one.
std::string newRequestId()
{
    // Each of four 32-bit draws gives eight hex digits, low nibble first, for a 32-character id.
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device random;
    std::string id;
    for (int word = 0; word < 4; ++word)
        for (std::uint32_t v = random(), k = 0; k < 8; ++k, v >>= 4)
            id += hex[v & 15];
    return id;
}

} // namespace

PoolerConnection::PoolerConnection() = default;
PoolerConnection::~PoolerConnection() = default;

std::string PoolerConnection::url() const
{
    // A bare IPv6 address needs brackets in a URL.
    const bool v6 = host_.find(':') != std::string::npos && host_.front() != '[';
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + wire::kPoolerPath;
}

// The settings are applied on every call, not only at creation, so a changed account or time-out
// takes effect, and the raised time-out that askFate leaves behind is put back before the next
// request.
void PoolerConnection::prepareHttp()
{
    if (!http_)
        http_ = std::make_unique<HttpClient>();
    http_->setBasicAuth(user_, password_);
    http_->setReadTimeoutMs(readTimeoutMs_);
    http_->setCompressRequests(true);
    http_->setAcceptGzip(true);
}

std::string PoolerConnection::exchangeText(const wire::Request& request, const wire::ChangeList* changes)
{
    prepareHttp();
    http_->setFreshConnection(mayWrite(request));
    const HttpResponse answer =
        http_->post(url(), changes ? wire::encodeRequest(request, *changes) : wire::encodeRequest(request),
                    "application/json; charset=utf-8");
    checkStatus(answer);
    return answer.body;
}

void PoolerConnection::checkStatus(const HttpResponse& answer)
{
    // A 401 always means a failed account. Any other non-200 answer whose body opens with '{'
    // passes this check, to be decoded as the pooler's own error message.
    if (answer.status == 401)
        throw HttpError("Acesso negado pelo servidor de dados (HTTP 401): usuário ou senha inválidos.",
                        Failure{Outcome::Refused, 0, 401});
    if (answer.status != 200) {
        // The pooler answers its own failures as a message; anything else is the service's.
        if (answer.body.empty() || answer.body.front() != '{')
            throw HttpError("O servidor de dados respondeu HTTP " + std::to_string(answer.status) +
                                (answer.body.empty() ? std::string() : ": " + answer.body),
                            Failure{Outcome::Refused, 0, answer.status});
    }
}

// Non-read operations take the whole answer as text. Only a 200's body reaches the decoder; any
// other status is checked and, if it is a pooler message, decoded from the body kept in the
// response.
wire::Response PoolerConnection::exchange(const wire::Request& request, const wire::ChangeList* changes)
{
    if (request.op != wire::Operation::Read)
        return wire::decodeResponse(request.op, exchangeText(request, changes));
    // A read answer is decoded while it arrives: its rows are taken in as they come, and
    // the whole text is never held.
    prepareHttp();
    http_->setFreshConnection(mayWrite(request));
    wire::ReadAnswerDecoder decoder;
    const HttpResponse answer =
        http_->postStreamed(url(), wire::encodeRequest(request), "application/json; charset=utf-8",
                            [&](const char* data, std::size_t size) { decoder.feed(data, size); });
    if (answer.status != 200) {
        checkStatus(answer);
        return wire::decodeResponse(request.op, answer.body);
    }
    return decoder.finish();
}

// An exception the decoder throws while streaming leaves postStreamed exactly as it was thrown, so
// it is classified here like any other.
Failure PoolerConnection::failureOf(const std::exception& e)
{
    if (const auto* http = dynamic_cast<const HttpError*>(&e))
        return http->failure();
    // An answer came that is not the pooler's: whatever the request did on the server is
    // not known.
    if (dynamic_cast<const wire::ProtocolError*>(&e))
        return Failure{Outcome::Unknown, 0, 0, true};
    return Failure{Outcome::Unknown};
}

// Success clears the kept error and failure, so they describe only the latest call.
void PoolerConnection::report(bool success, const std::string& error, const Failure& failure)
{
    lastError_ = success ? std::string() : error;
    lastFailure_ = success ? Failure{} : failure;
    if (event_)
        event_(success, error);
}

bool PoolerConnection::connect()
{
    if (connected_)
        return true;
    if (host_.empty()) {
        report(false, "Servidor de dados não configurado.", Failure{Outcome::NotSent});
        return false;
    }
    try {
        // The echo goes through exchange directly rather than through send, so it gets no id and
        // never leads to a fate question.
        wire::Request echo;
        echo.pooler = poolerName_;
        echo.op = wire::Operation::Echo;
        const wire::Response answer = exchange(echo);
        if (!answer.ok) {
            report(false, answer.error);
            return false;
        }
        if (answer.echo.empty()) {
            report(false, "O servidor de dados não conhece o pooler " + poolerName_ + ".");
            return false;
        }
        connected_ = true;
        // Kept so that askFate can tell whether a later fate answer comes from the same server
        // instance.
        instance_ = answer.instance;
        report(true, {});
        return true;
    } catch (const std::exception& e) {
        report(false, e.what(), failureOf(e));
        return false;
    }
}

// Returns the original request's answer only when the server reports the request ended and holds a
// decodable answer. Otherwise it returns nullopt and records what it learned in failure, and in
// text for a request that never ran. Any exception raised by the question itself counts as no
// answer.
std::optional<wire::Response> PoolerConnection::askFate(const wire::Request& request, Failure& failure,
                                                        std::string& text)
{
    wire::Request question;
    question.pooler = poolerName_;
    question.op = wire::Operation::Fate;
    question.id = request.id;
    wire::Response fate;
    try {
        prepareHttp();
        // prepareHttp restores the normal time-out on the next request.
        http_->setReadTimeoutMs(std::max(readTimeoutMs_, fateTimeoutMs_));
        fate = wire::decodeResponse(question.op, exchangeText(question));
    } catch (const std::exception&) {
        fate.ok = false;
    }
    failure.fateCheck = FateCheck::NoAnswer;
    if (!fate.ok)
        return {};
    // A different instance id means the server restarted after connect(), so its answer is not
    // taken as this request's fate.
    if (fate.instance != instance_) {
        failure.fateCheck = FateCheck::ServerRestarted;
        return {};
    }
    switch (fate.fate) {
    // Only here is the request known not to have run, so the outcome becomes NotSent.
    case wire::RequestFate::NotRun:
        failure.outcome = Outcome::NotSent;
        failure.fateCheck = FateCheck::NotRun;
        text =
            "O pedido não chegou ao servidor de dados a tempo e foi cancelado: nada dele foi gravado. (" + text + ")";
        return {};
    case wire::RequestFate::Running:
        failure.fateCheck = FateCheck::StillRunning;
        return {};
    // An ended request whose answer was not kept, or does not decode, leaves fateCheck at
    // NoAnswer.
    case wire::RequestFate::Ended:
        if (fate.answer.empty())
            return {};
        try {
            return wire::decodeResponse(request.op, fate.answer);
        } catch (const std::exception&) {
            return {};
        }
    }
    return {};
}

wire::Response PoolerConnection::send(wire::Request& request, const wire::ChangeList* changes)
{
    // Reads and the echo keep an empty id, so their failures never lead to a fate question.
    if (mayWrite(request))
        request.id = newRequestId();
    try {
        return exchange(request, changes);
    } catch (const std::exception& e) {
        Failure failure = failureOf(e);
        std::string text = e.what();
        if (failure.unknown() && !request.id.empty()) {
            if (auto settled = askFate(request, failure, text))
                return std::move(*settled); // the lost answer, as the server kept it
        }
        throw PoolerError(text, failure);
    }
}

// A transport or fate failure arrives as send's PoolerError and is rethrown unchanged; an answer
// with ok false becomes a new PoolerError carrying the server's error text.
wire::Response PoolerConnection::run(wire::Operation op, const std::string& sql, const std::vector<wire::Param>& params)
{
    wire::Request request;
    request.pooler = poolerName_;
    request.op = op;
    request.sql = sql;
    request.params = params;
    wire::Response answer;
    try {
        answer = send(request);
    } catch (const PoolerError& e) {
        report(false, e.what(), e.failure());
        throw;
    }
    if (!answer.ok) {
        report(false, answer.error);
        throw PoolerError(answer.error);
    }
    report(true, {});
    return answer;
}

wire::DataSet PoolerConnection::read(const std::string& sql, const std::vector<wire::Param>& params)
{
    return std::move(run(wire::Operation::Read, sql, params).data);
}

std::int64_t PoolerConnection::execute(const std::string& sql, const std::vector<wire::Param>& params)
{
    return run(wire::Operation::Execute, sql, params).rowsAffected;
}

// Reports failure through its result and error instead of throwing: send wraps every
// std::exception it catches in a PoolerError, which is caught here.
bool PoolerConnection::apply(const wire::ChangeList& changes, std::string& error, std::vector<std::int64_t>* unmatched)
{
    wire::Request request;
    request.pooler = poolerName_;
    request.op = wire::Operation::Apply;
    // Cleared first, so that after any failure unmatched and lastUnmet_ are empty rather than left
    // over from an earlier call.
    if (unmatched)
        unmatched->clear();
    lastUnmet_.clear();
    try {
        // The list is encoded where it lies: a copy of thousands of records would cost more
        // than their encoding.
        wire::Response answer = send(request, &changes);
        if (!answer.ok) {
            error = answer.error;
            report(false, error);
            return false;
        }
        if (unmatched)
            *unmatched = std::move(answer.unmatched);
        lastUnmet_ = std::move(answer.unmet);
    } catch (const PoolerError& e) {
        error = e.what();
        report(false, error, e.failure());
        return false;
    }
    error.clear();
    report(true, {});
    return true;
}

} // namespace transport
