/*
 * Serves a small JSON API over a Store. Logins come in as GET /usuario/<user>/<password>, and
 * commitment records are read, updated and created under /empenho. handle cuts the raw request
 * target into percent-decoded segments, dispatches on the first segment and the method, and turns
 * StoreBusy and StoreError into 503 and 500 replies. Helpers check request bodies and render
 * records as ordered JSON. WebService owns an HTTP server built with size and time limits and runs
 * its loop on one background thread; stop ends the loop, joins the thread and frees the server,
 * after which start may be called again.
 */
#include "WebService.h"

#include "HttpServer.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace webservice {
namespace {

using ordered_json = nlohmann::ordered_json;

std::string dump(const ordered_json& j)
{
    // The dump is compact and keeps non-ASCII text as UTF-8. Invalid UTF-8 in a string is replaced
    // rather than making dump throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply error(int status, const std::string& message)
{
    return {status, dump(ordered_json{{"error", message}})};
}

// An empty string passes, so callers that need at least one digit test for emptiness themselves.
bool allDigits(const std::string& s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

ordered_json toJson(const Empenho& e)
{
    ordered_json j;
    // Ids are held to exactly ten digits on input, so the largest is 9999999999, which fits in
    // long long.
    j["id"] = std::stoll(e.id); // the client reads the request number as an integer
    j["empenho"] = e.empenho;
    j["op"] = e.op;
    j["idorgao"] = e.idorgao;
    j["idexecutor"] = e.idexecutor;
    j["idtomador"] = e.idtomador;
    j["idfinalidade"] = e.idfinalidade;
    j["valor"] = e.valor;
    j["abertura"] = e.abertura;
    j["retirada"] = e.retirada;
    j["ano"] = e.ano;
    return j;
}

bool validDate(const std::string& s)
{
    // The regex fixes the shape, so the substrings below are always digits at fixed offsets. Month
    // and day are then checked against the calendar: 2024-02-29 passes because 2024 is a leap
    // year, while 2023-02-29 and 1900-02-29 fail because February is limited to 28 days.
    static const std::regex re(R"(\d{4}-\d{2}-\d{2})");
    if (!std::regex_match(s, re))
        return false;
    int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
    if (m < 1 || m > 12 || d < 1)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Reads the commitment of a PUT or POST body. Every member is a JSON string, as the
// client writes them; a missing or malformed one is refused with its name.
std::optional<Reply> readEmpenho(const std::string& body, bool withId, Empenho& e)
{
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return error(400, "corpo não é JSON válido");
    }
    if (!j.is_object())
        return error(400, "o corpo deve ser um objeto JSON");

    // Each member must exist, be a JSON string and hold at most 20 bytes. The lambda writes out
    // before the length check, but on any refusal the whole body is refused anyway.
    auto text = [&](const char* name, std::string& out) -> std::optional<Reply> {
        auto it = j.find(name);
        if (it == j.end())
            return error(400, std::string("campo ausente: ") + name);
        if (!it->is_string())
            return error(400, std::string("campo deve ser texto: ") + name);
        out = it->get<std::string>();
        if (out.size() > 20)
            return error(400, std::string("campo longo demais: ") + name);
        return std::nullopt;
    };
    std::string id;
    // POST (withId) must carry the id in the body. PUT has already put the path's id in e.id, so a
    // body id there is optional but must match it.
    if (withId || j.contains("id")) {
        if (auto r = text("id", id))
            return r;
        if (id.size() != 10 || !allDigits(id))
            return error(400, "id deve ter 10 dígitos");
        if (withId)
            e.id = id;
        else if (id != e.id)
            return error(400, "id do corpo difere do endereço");
    }
    struct Member {
        const char* name;
        std::string* out;
    };
    // Members are checked in this order, so the first missing or malformed one is the one named in
    // the reply.
    for (Member m : {Member{"empenho", &e.empenho},
                     {"op", &e.op},
                     {"idorgao", &e.idorgao},
                     {"idexecutor", &e.idexecutor},
                     {"idtomador", &e.idtomador},
                     {"idfinalidade", &e.idfinalidade},
                     {"valor", &e.valor},
                     {"abertura", &e.abertura},
                     {"retirada", &e.retirada},
                     {"ano", &e.ano}})
        if (auto r = text(m.name, *m.out))
            return r;

    // These numeric members must be non-empty runs of digits. op is only held to the text and
    // length rules.
    for (auto [name, value] : {std::pair{"empenho", &e.empenho},
                               {"idorgao", &e.idorgao},
                               {"idexecutor", &e.idexecutor},
                               {"idtomador", &e.idtomador},
                               {"idfinalidade", &e.idfinalidade}})
        if (value->empty() || !allDigits(*value))
            return error(400, std::string(name) + " deve ter só dígitos");
    if (e.ano.size() != 4 || !allDigits(e.ano))
        return error(400, "ano deve ter 4 dígitos");
    // For example, 1234.50 and -0.99 pass, while 12.5, 1,234.50 and 1e3 are refused. The 20-byte
    // limit above also bounds how many digits the value can have.
    static const std::regex valorRe(R"(-?\d+\.\d{2})");
    if (!std::regex_match(e.valor, valorRe))
        return error(400, "valor deve ter ponto decimal e duas casas, sem separador de milhar");
    // A date the client did not fill travels empty; anything else must be a real date.
    for (auto [name, value] : {std::pair{"abertura", &e.abertura}, {"retirada", &e.retirada}})
        if (!value->empty() && !validDate(*value))
            return error(400, std::string(name) + " deve ser aaaa-mm-dd");
    return std::nullopt;
}

Reply login(Store& store, const std::string& user, const std::string& password, const std::string& client)
{
    ordered_json j;
    std::optional<User> u;
    // With an empty user or password the store is never asked, and the reply is the same as a
    // refused login.
    if (!user.empty() && !password.empty())
        u = store.checkLogin(user, password, client);
    // A refused login answers iduser 0 and tells nothing about the account.
    j["iduser"] = u ? u->iduser : 0;
    j["ativo"] = u ? u->ativo : 0;
    j["nome"] = u ? u->nome : "";
    j["nivel"] = u ? u->nivel : "";
    // The status is 200 whether or not the login succeeded, so the client must look at iduser.
    return {200, dump(j)};
}

Reply empenhoGet(Store& store, const std::string& digits)
{
    // An empty string passes this check (GET /empenho or /empenho/) and is handed to listEmpenhos
    // unchanged.
    if (!allDigits(digits))
        return error(400, "a solicitação deve ter só dígitos");
    ordered_json arr = ordered_json::array();
    for (const auto& e : store.listEmpenhos(digits))
        arr.push_back(toJson(e));
    return {200, dump(arr)};
}

Reply empenhoPut(Store& store, const std::string& id, const std::string& body)
{
    if (id.size() != 10 || !allDigits(id))
        return error(400, "a solicitação deve ter 10 dígitos");
    Empenho e;
    e.id = id;
    if (auto r = readEmpenho(body, false, e))
        return *r;
    if (!store.updateEmpenho(e))
        return error(404, "solicitação não cadastrada: " + id);
    // The reply is the record as read back from the store after the update, not the body that was
    // sent.
    return {200, dump(toJson(*store.findEmpenho(id)))};
}

Reply empenhoPost(Store& store, const std::string& body)
{
    Empenho e;
    if (auto r = readEmpenho(body, true, e))
        return *r;
    // insertEmpenho reporting false is answered as a conflict with an existing id.
    if (!store.insertEmpenho(e))
        return error(409, "solicitação já cadastrada: " + e.id);
    return {201, dump(toJson(*store.findEmpenho(e.id)))};
}

} // namespace

std::optional<std::string> decodeSegment(const std::string& raw)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        // A "%" needs two characters after it. For "ab%4" the "%" is at i=2, and i+2=4 reaches the
        // size 4, so the segment is refused.
        if (i + 2 >= raw.size())
            return std::nullopt;
        int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "%2F" becomes "/" inside the segment. "+" is left as it is and not turned into a space.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

Reply handle(Store& store, const std::string& method, const std::string& target, const std::string& body,
             const std::string& client)
{
    // Split the raw path before decoding: an encoded "/" inside a user name or a
    // password belongs to its segment.
    std::string path = target.substr(0, target.find('?'));
    std::vector<std::string> segs;
    size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    // The loop always pushes at least one segment, so segs[0] below is always present. A trailing
    // "/" yields a final empty segment, so "/empenho/" gives arg "".
    for (;;) {
        size_t slash = path.find('/', start);
        auto seg = decodeSegment(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (!seg)
            return error(400, "escape \"%\" inválido no endereço");
        segs.push_back(std::move(*seg));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }

    try {
        if (segs[0] == "usuario" && segs.size() == 3) {
            if (method != "GET")
                return error(405, "método não permitido");
            return login(store, segs[1], segs[2], client);
        }
        // "/empenho" and "/empenho/" both end up with an empty arg, while "/empenho/123" passes
        // "123".
        if (segs[0] == "empenho" && segs.size() <= 2) {
            const std::string arg = segs.size() == 2 ? segs[1] : std::string();
            if (method == "GET")
                return empenhoGet(store, arg);
            if (method == "PUT")
                return empenhoPut(store, arg, body);
            if (method == "POST") {
                if (!arg.empty())
                    return error(404, "use POST empenho/ com o id no corpo");
                return empenhoPost(store, body);
            }
            return error(405, "método não permitido");
        }
    } catch (const StoreBusy&) {
        return error(503, "serviço ocupado com muitas verificações de senha; tente novamente em instantes");
    } catch (const StoreError& e) {
        return error(500, e.what());
    }
    return error(404, "endereço desconhecido");
}

namespace {

// The transport's own refusals, in the service's words.
std::string refusalText(int status)
{
    // The case labels are the statuses the transport is expected to refuse with; any other status
    // gets the generic malformed-request text.
    switch (status) {
    case 408:
        return "o pedido não chegou inteiro a tempo";
    case 411:
        return "o corpo do pedido deve vir com Content-Length";
    case 413:
        return "corpo do pedido grande demais";
    case 415:
        return "codificação do corpo não aceita";
    case 431:
        return "cabeçalhos do pedido grandes demais";
    case 503:
        return "serviço ocupado; tente novamente em instantes";
    case 505:
        return "versão de HTTP não aceita";
    default:
        return "pedido HTTP malformado";
    }
}

} // namespace

// Holds a reference to the Store, so the Store must outlive the WebService and any running server
// thread.
struct WebService::Impl {
    Store& store;
    std::unique_ptr<srv::http::Server> server;
    std::thread thread;
    explicit Impl(Store& s) : store(s) {}
};

WebService::WebService(Store& store) : impl_(std::make_unique<Impl>(store)) {}

WebService::~WebService()
{
    stop();
}

int WebService::start(const std::string& address, int port)
{
    // A second start without an intervening stop is refused rather than replacing a running
    // server.
    if (impl_->server)
        throw std::runtime_error("the web service is already started");
    // The project's HTTP server: a thread per connection, so that slow clients do not hold
    // up the others, and whole deadlines for a request's head and body.
    srv::http::Limits limits;
    limits.maxBodyBytes = 64 * 1024; // a commitment is a few hundred bytes
    limits.headTimeout = std::chrono::seconds(10);
    limits.bodyTimeout = std::chrono::seconds(10);
    Store& store = impl_->store;
    // The arguments are, in order: the limits, a predicate that admits every request, a response
    // hook that does nothing, the request handler, and a refusal hook that supplies only the body
    // for the status the transport chose. store names the caller's Store, so capturing it by
    // reference does not tie the handler to this stack frame.
    auto server = std::make_unique<srv::http::Server>(
        limits, [](const srv::http::Request&) { return true; }, // the calls carry no authentication
        [](srv::http::Response&) {},
        [&store](srv::http::Request& req, srv::http::Response& res) {
            // The raw target keeps an encoded "/" inside a segment apart.
            Reply r = handle(store, req.method, req.target, req.body, req.remote_addr);
            res.status = r.status;
            res.set_content(r.body, "application/json; charset=utf-8");
        },
        [](srv::http::Response& res, int status, const std::string&) {
            res.set_content(dump(ordered_json{{"error", refusalText(status)}}), "application/json; charset=utf-8");
        });
    int bound = 0;
    try {
        // bind reports the port actually bound, and start returns it. A bind failure is rethrown
        // with the address and port added.
        bound = server->bind(address, port);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + e.what());
    }
    // The pointer is taken before the move so the thread can run the loop. The server stays owned
    // by impl_ until stop has joined the thread.
    srv::http::Server* raw = server.get();
    impl_->server = std::move(server);
    impl_->thread = std::thread([raw] { raw->run(); });
    return bound;
}

void WebService::stop()
{
    if (!impl_->server)
        return;
    // Stopping the server first lets run() return, so the join below does not wait forever.
    impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
    // The second stop closes a connection that may have been accepted while the loop was ending.
    impl_->server->stop(); // a connection accepted while the loop was ending
    // Freed only after the thread is joined, since the thread uses the server through its raw
    // pointer.
    impl_->server.reset();
}

} // namespace webservice
