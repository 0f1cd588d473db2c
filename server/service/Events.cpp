// The named events of the server data module: the event sets evCadastros (context
// "cadastros") and evLogin (context "login"). Each event declares typed input and output
// parameters; a call's inputs come from the query string and a JSON object (or form) body,
// every declared input must be present and of its type, and the answer is a JSON object with
// the output parameters in their order of declaration (docs/wire-protocol.md, "Named events").
#include "Events.h"

#include "DriverText.h"

#include "UModel.Acesso.h"
#include "UModel.CodBarra.h"
#include "UModel.Feriados.h"
#include "UModel.Usuarios.h"

#include "HttpServer.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <stdexcept>
#include <variant>
#include <vector>

namespace srv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kJson = "application/json; charset=utf-8";

enum class Kind { Text, Integer, Date, Boolean };

const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Text:
        return "a text";
    case Kind::Integer:
        return "an integer";
    case Kind::Date:
        return "a date (yyyy-mm-dd, optionally followed by T or a blank and hh:mm:ss)";
    case Kind::Boolean:
        return "a Boolean";
    }
    return "";
}

struct ParamDecl {
    const char* name;
    Kind kind;
};

// A bad call: the caller gets 400 (or the status given) with this text.
struct BadInput : std::runtime_error {
    explicit BadInput(const std::string& text, int httpStatus = 400) : std::runtime_error(text), status(httpStatus) {}
    int status;
};

// What an event's body may hold. The events take a few short texts and numbers (the longest
// call, ProcCodBarra, twelve of them, none over 255 characters), so these leave ample room,
// while a body of millions of empty fields is refused before it is parsed: parsed, every
// field costs a map entry many times its size in the body.
constexpr std::size_t kMaxEventFormFields = 100;

// The typed input values of one call, by parameter name.
class Inputs {
public:
    using Value = std::variant<std::string, int, std::chrono::year_month_day>;

    void set(const std::string& name, Value v) { values_[name] = std::move(v); }
    const std::string& text(const std::string& name) const { return std::get<std::string>(values_.at(name)); }
    int integer(const std::string& name) const { return std::get<int>(values_.at(name)); }
    std::chrono::year_month_day date(const std::string& name) const
    {
        return std::get<std::chrono::year_month_day>(values_.at(name));
    }

private:
    std::map<std::string, Value> values_;
};

using Outputs = ordered_json;
using Handler = void (*)(TServerMetodos&, const Inputs&, Outputs&);

struct EventDecl {
    const char* name;
    std::vector<ParamDecl> in;
    std::vector<ParamDecl> out;
    Handler handler;
};

struct EventSet {
    const char* component; // the event set's component name in the module
    const char* context;
    std::vector<EventDecl> events;
};

Conexao conexaoOf(TServerMetodos& module)
{
    return [&module]() -> DbConnection& { return module.Conexao(); };
}

// --- evCadastros -------------------------------------------------------------------------

void evCadastrosEventsSelFeriadoReplyEvent(TServerMetodos& m, const Inputs&, Outputs& out)
{
    TModelFeriados model(conexaoOf(m));
    out["Result"] = model.getFeriados();
}

void evCadastrosEventsSelCodBarraReplyEvent(TServerMetodos& m, const Inputs&, Outputs& out)
{
    TModelCodBarra model(conexaoOf(m));
    out["Result"] = model.getCodBarra();
}

void evCadastrosEventsSelUsuariosReplyEvent(TServerMetodos& m, const Inputs&, Outputs& out)
{
    TModelUsuarios model(conexaoOf(m));
    out["Result"] = model.getUsuarios();
}

void evCadastrosEventsProcFeriadoReplyEvent(TServerMetodos& m, const Inputs& in, Outputs& out)
{
    TModelFeriados model(conexaoOf(m));
    model.Data = in.date("inData");
    model.Descricao = in.text("inDescricao");
    out["Result"] = model.procFeriados(in.integer("inID"), in.integer("inOperacao"));
}

void evCadastrosEventsProcCodBarraReplyEvent(TServerMetodos& m, const Inputs& in, Outputs& out)
{
    TModelCodBarra model(conexaoOf(m));
    model.Registro = in.text("inRegistro");
    model.Descricao = in.text("inDescricao");
    model.Bloqueio = in.text("inBloqueio");
    model.Juros = in.text("inJuros");
    model.Banco = in.text("inBanco");
    model.Excessao = in.text("inExcessao");
    model.Posicao = in.text("inPosicao");
    model.TipoJuros = in.integer("inTipoJuros");
    model.Ativo = in.text("inAtivo");
    model.Recado = in.text("inRecado");
    out["Result"] = model.procCodBarra(in.integer("inID"), in.integer("inOperacao"));
}

void evCadastrosEventsProcUsuariosReplyEvent(TServerMetodos& m, const Inputs& in, Outputs& out)
{
    TModelUsuarios model(conexaoOf(m));
    model.Nome = in.text("inNome");
    model.User = in.text("inUser");
    model.Pass = in.text("inPass");
    model.Ativo = in.text("inAtivo");
    out["Result"] = model.procUsuarios(in.integer("inID"), in.integer("inOperacao"));
}

// --- evLogin -----------------------------------------------------------------------------

void evLoginEventsLoginReplyEvent(TServerMetodos& m, const Inputs& in, Outputs& out)
{
    TModelUsuarios usuarios(conexaoOf(m));
    usuarios.User = in.text("inUser");
    usuarios.Pass = in.text("inPass");
    const int id = usuarios.getLogin();
    if (id != 0) {
        TModelAcesso acesso(conexaoOf(m));
        out["Result"] = acesso.Acesso(id, in.text("inModulo"));
        out["outIDUser"] = id;
    } else {
        out["Result"] = "XXXX";
        out["outIDUser"] = 0;
    }
}

void evLoginEventsProcAcessoReplyEvent(TServerMetodos& m, const Inputs& in, Outputs& out)
{
    TModelAcesso model(conexaoOf(m));
    model.Modulo = in.text("inModulo");
    model.Inserir = in.text("inCreate");
    model.Ler = in.text("inRead");
    model.Editar = in.text("inUpdate");
    model.Deletar = in.text("inDelete");
    out["Result"] = model.procAcesso(in.integer("inID"));
}

const std::vector<EventSet>& eventSets()
{
    static const std::vector<EventSet> sets{
        {"evCadastros",
         "cadastros",
         {
             {"SelFeriado", {}, {{"Result", Kind::Text}}, evCadastrosEventsSelFeriadoReplyEvent},
             {"SelCodBarra", {}, {{"Result", Kind::Text}}, evCadastrosEventsSelCodBarraReplyEvent},
             {"ProcFeriado",
              {{"inID", Kind::Integer},
               {"inDescricao", Kind::Text},
               {"inData", Kind::Date},
               {"inOperacao", Kind::Integer}},
              {{"Result", Kind::Boolean}},
              evCadastrosEventsProcFeriadoReplyEvent},
             {"ProcCodBarra",
              {{"inID", Kind::Integer},
               {"inRegistro", Kind::Text},
               {"inDescricao", Kind::Text},
               {"inBanco", Kind::Text},
               {"inJuros", Kind::Text},
               {"inBloqueio", Kind::Text},
               {"inExcessao", Kind::Text},
               {"inPosicao", Kind::Text},
               {"inTipoJuros", Kind::Integer},
               {"inAtivo", Kind::Text},
               {"inRecado", Kind::Text},
               {"inOperacao", Kind::Integer}},
              {{"Result", Kind::Boolean}},
              evCadastrosEventsProcCodBarraReplyEvent},
             {"SelUsuarios", {}, {{"Result", Kind::Text}}, evCadastrosEventsSelUsuariosReplyEvent},
             {"ProcUsuarios",
              {{"inID", Kind::Integer},
               {"inNome", Kind::Text},
               {"inUser", Kind::Text},
               {"inPass", Kind::Text},
               {"inAtivo", Kind::Text},
               {"inOperacao", Kind::Integer}},
              {{"Result", Kind::Boolean}},
              evCadastrosEventsProcUsuariosReplyEvent},
         }},
        {"evLogin",
         "login",
         {
             {"Login",
              {{"inUser", Kind::Text}, {"inPass", Kind::Text}, {"inModulo", Kind::Text}},
              {{"Result", Kind::Text}, {"outIDUser", Kind::Integer}},
              evLoginEventsLoginReplyEvent},
             {"ProcAcesso",
              {{"inID", Kind::Integer},
               {"inModulo", Kind::Text},
               {"inCreate", Kind::Text},
               {"inRead", Kind::Text},
               {"inUpdate", Kind::Text},
               {"inDelete", Kind::Text}},
              {{"Result", Kind::Boolean}},
              evLoginEventsProcAcessoReplyEvent},
         }},
    };
    return sets;
}

// --- typed input values ------------------------------------------------------------------

// "yyyy-mm-dd", optionally followed by "T" or a blank and "hh:mm:ss" (and a fraction of
// a second); the time of day is read and dropped, the column holds a date.
std::optional<std::chrono::year_month_day> parseDate(const std::string& s)
{
    using text::hasTimeAt;
    using text::parseNumber;
    if (!text::startsWithDate(s))
        return std::nullopt;
    const std::chrono::year_month_day d{std::chrono::year{*parseNumber<int>(s.substr(0, 4))},
                                        std::chrono::month{*parseNumber<unsigned>(s.substr(5, 2))},
                                        std::chrono::day{*parseNumber<unsigned>(s.substr(8, 2))}};
    if (!d.ok())
        return std::nullopt;
    if (s.size() == 10)
        return d;
    if ((s[10] != 'T' && s[10] != ' ') || !hasTimeAt(s, 11) || *parseNumber<int>(s.substr(11, 2)) > 23 ||
        *parseNumber<int>(s.substr(14, 2)) > 59 || *parseNumber<int>(s.substr(17, 2)) > 59)
        return std::nullopt;
    if (s.size() == 19)
        return d;
    if (s[19] != '.' || s.size() == 20 ||
        !std::all_of(s.begin() + 20, s.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return d;
}

Inputs::Value typedValue(const EventDecl& event, const ParamDecl& decl, const json& raw)
{
    auto bad = [&](const std::string& shown) {
        return BadInput("Input parameter '" + std::string(decl.name) + "' of event '" + event.name + "' must be " +
                        kindName(decl.kind) + "; it was sent as " + shown);
    };
    // Only the kind of value it was sent as: a value is never quoted back (it may be a password).
    const std::string shown = std::string("a JSON ") + raw.type_name() +
                              (raw.is_number() && decl.kind == Kind::Integer ? " out of range or not whole" : "");
    switch (decl.kind) {
    case Kind::Text:
        if (!raw.is_string())
            throw bad(shown);
        return raw.get<std::string>();
    case Kind::Integer:
        if (raw.is_number_unsigned()) {
            if (raw.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
                throw bad(shown);
            return static_cast<int>(raw.get<std::uint64_t>());
        }
        if (raw.is_number_integer()) {
            const auto n = raw.get<std::int64_t>();
            if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                throw bad(shown);
            return static_cast<int>(n);
        }
        if (raw.is_string()) {
            if (auto v = text::parseNumber<int>(raw.get<std::string>()))
                return *v;
        }
        throw bad(shown);
    case Kind::Date:
        if (raw.is_string()) {
            if (auto d = parseDate(raw.get<std::string>()))
                return *d;
        }
        throw bad(shown);
    case Kind::Boolean:
        break;
    }
    throw bad(shown);
}

bool isForm(const EventCall& call)
{
    return text::lower(call.contentType).rfind("application/x-www-form-urlencoded", 0) == 0;
}

// Refuses, before anything of it is parsed, a body larger than any call of an event needs.
void checkBodyBounds(const EventCall& call)
{
    if (call.body.size() > kMaxEventBodyBytes)
        throw BadInput("The request body of an event may hold at most " + std::to_string(kMaxEventBodyBytes) + " bytes",
                       413);
    if (isForm(call) && std::size_t(std::count(call.body.begin(), call.body.end(), '&')) >= kMaxEventFormFields)
        throw BadInput("The form of an event may hold at most " + std::to_string(kMaxEventFormFields) + " fields", 413);
}

json bodyObject(const EventCall& call)
{
    if (isForm(call))
        return json::object();
    const bool blank = std::all_of(call.body.begin(), call.body.end(), [](unsigned char c) { return std::isspace(c); });
    if (blank)
        return json::object();
    json j;
    try {
        j = json::parse(call.body);
    } catch (const json::parse_error& e) {
        // Only the position: the parser's text quotes the body, which may hold a password.
        throw BadInput("The request body must be a JSON object with the input parameters: malformed JSON at byte " +
                       std::to_string(e.byte));
    } catch (const json::exception&) {
        // A number too large for a double: the parser's text quotes it.
        throw BadInput("The request body holds a number out of range");
    }
    if (!j.is_object())
        throw BadInput("The request body must be a JSON object with the input parameters");
    return j;
}

// Every declared input, from the JSON body or else from the query string or form; a
// missing one is refused rather than guessed.
Inputs readInputs(const EventDecl& event, const EventCall& call)
{
    checkBodyBounds(call);
    const json body = bodyObject(call);
    // Query-string parameters and the fields of a form body are alike: texts by name.
    http::Params named(call.params.begin(), call.params.end());
    if (isForm(call))
        http::parseQuery(call.body, named);
    Inputs inputs;
    for (const ParamDecl& decl : event.in) {
        if (auto it = body.find(decl.name); it != body.end()) {
            inputs.set(decl.name, typedValue(event, decl, *it));
            continue;
        }
        const auto [first, last] = named.equal_range(decl.name);
        if (first == last)
            throw BadInput("Input parameter '" + std::string(decl.name) + "' of event '" + event.name +
                           "' was not sent");
        if (std::next(first) != last)
            throw BadInput("Input parameter '" + std::string(decl.name) + "' of event '" + event.name +
                           "' was sent more than once");
        inputs.set(decl.name, typedValue(event, decl, json(first->second)));
    }
    return inputs;
}

std::string errorBody(const std::string& text)
{
    wire::Response r;
    r.ok = false;
    r.error = text;
    return wire::encodeResponse(wire::Operation::Echo, r);
}

// The context names the event set by its context name, its component name, or the
// module's class name and the component name joined by a point; letter case aside.
bool contextMatches(const std::string& requested, const std::string& context, const std::string& component)
{
    return text::sameText(requested, context) || text::sameText(requested, component) ||
           text::sameText(requested, std::string(TServerMetodos::kClassName) + "." + component);
}

} // namespace

std::optional<EventAnswer> handleEvent(TServerMetodos& module, const EventCall& call)
{
    for (const EventSet& set : eventSets()) {
        if (!contextMatches(call.context, set.context, set.component))
            continue;
        const auto event = std::find_if(set.events.begin(), set.events.end(),
                                        [&](const EventDecl& e) { return text::sameText(call.event, e.name); });
        if (event == set.events.end())
            continue;
        try {
            const Inputs inputs = readInputs(*event, call);
            ordered_json out = ordered_json::object();
            out["ok"] = true;
            for (const ParamDecl& decl : event->out)
                out[decl.name] = nullptr;
            event->handler(module, inputs, out);
            return EventAnswer{200, out.dump(-1, ' ', false, json::error_handler_t::replace), kJson};
        } catch (const BadInput& e) {
            return EventAnswer{e.status, errorBody(e.what()), kJson};
        } catch (const std::exception& e) {
            // The handler's models are freed by now; the caller gets the failure's text.
            return EventAnswer{500, errorBody(e.what()), kJson};
        }
    }
    return std::nullopt;
}

} // namespace srv
