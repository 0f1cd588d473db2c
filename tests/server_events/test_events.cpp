// The named events of the contexts "cadastros" and "login", called over the real HTTP
// service with basic authentication, on a real database of the server's schema.
#include "EventsFixture.h"

#include "UModel.Base.h"
#include "UModel.Usuarios.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

using evtest::Answer;
using evtest::EventsEnv;
using evtest::integer;
using evtest::json;
using evtest::null;
using evtest::text;
using srv::model::intAt;
using srv::model::textAt;

namespace {

// Runs once per backend name; SetUp builds a fresh EventsEnv for each test, so each test gets its
// own folder, database and service.
class Events : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { env = std::make_unique<EventsEnv>(GetParam()); }

    // Number of rows of a table, read directly.
    std::size_t count(const std::string& table) const { return env->query("select * from " + table).rows.size(); }

    // Inserts a user through the service (so its password is hashed) and answers its us_id.
    int addUser(const std::string& user, const std::string& pass, const std::string& ativo,
                const std::string& nome = "PESSOA") const
    {
        // Operation 0 with inID 0 inserts, as HolidayIsInsertedUpdatedReadAndDeleted shows; going
        // through the service is what stores the password as a hash.
        const json r = env->event(
            "/cadastros/ProcUsuarios",
            {{"inID", 0}, {"inNome", nome}, {"inUser", user}, {"inPass", pass}, {"inAtivo", ativo}, {"inOperacao", 0}});
        EXPECT_EQ(r.at("Result"), true);
        const auto rows = env->query("select us_id from usuarios where us_user = :u", {text("u", user)});
        // The name may already exist (hugo, ivo), so the last row returned is taken as the user
        // just added.
        return static_cast<int>(intAt(rows, rows.rows.size() - 1, "us_id"));
    }

    void addRights(int user, const std::string& modulo, std::optional<std::string> c, const std::string& r,
                   const std::string& u, const std::string& d) const
    {
        // Written directly, outside the service; a missing create right becomes NULL through
        // null("c").
        env->exec("insert into acesso (AC_USUARIO, ac_modulo, ac_create, ac_read, ac_update, ac_delete)"
                  " values (:usuario, :modulo, :c, :r, :u, :d)",
                  {integer("usuario", user), text("modulo", modulo), c ? text("c", *c) : null("c"), text("r", r),
                   text("u", u), text("d", d)});
    }

    std::pair<json, json> login(const std::string& user, const std::string& pass, const std::string& modulo) const
    {
        const json r = env->event("/login/Login", {{"inUser", user}, {"inPass", pass}, {"inModulo", modulo}});
        // Both values are returned as JSON so that tests can compare the text result and the
        // numeric id together.
        return {r.at("Result"), r.at("outIDUser")};
    }

    // The dataset that a Sel event answers in Result.
    static wire::DataSet dataset(const json& answer, const std::string& name)
    {
        // A Sel event answers a JSON document inside the text of Result: the text is parsed once
        // here to check its "name" and again by decodeResponse to get the rows.
        EXPECT_TRUE(answer.at("Result").is_string()) << answer.dump();
        const std::string result = answer.at("Result").get<std::string>();
        const json j = json::parse(result);
        EXPECT_EQ(j.value("name", ""), name) << result;
        return wire::decodeResponse(wire::Operation::Read, result).data;
    }

    std::unique_ptr<EventsEnv> env;
};

TEST_P(Events, HolidayIsInsertedUpdatedReadAndDeleted)
{
    // The id is assigned by the database and read back below, because the event answers only true
    // or false.
    json r = env->event("/cadastros/ProcFeriado",
                        {{"inID", 0}, {"inDescricao", "NATAL"}, {"inData", "2026-12-25"}, {"inOperacao", 0}});
    EXPECT_EQ(r.at("Result"), true);

    auto rows = env->query("select fe_id, fe_data, fe_descricao from feriados");
    ASSERT_EQ(rows.rows.size(), 1u);
    const int id = static_cast<int>(intAt(rows, 0, "fe_id"));
    EXPECT_EQ(textAt(rows, 0, "fe_data"), "2026-12-25");
    EXPECT_EQ(textAt(rows, 0, "fe_descricao"), "NATAL");

    // Besides the row, the metadata must come through: three fields, fe_id marked as primary key
    // and fe_data typed as a date.
    const wire::DataSet sel = dataset(env->event("/cadastros/SelFeriado"), "feriados");
    ASSERT_EQ(sel.fields.size(), 3u);
    const auto idCol = srv::model::columnIndex(sel, "fe_id");
    ASSERT_TRUE(idCol);
    EXPECT_TRUE(sel.fields[*idCol].primaryKey);
    EXPECT_EQ(sel.fields[*srv::model::columnIndex(sel, "fe_data")].type, wire::FieldType::Date);
    ASSERT_EQ(sel.rows.size(), 1u);
    EXPECT_EQ(intAt(sel, 0, "fe_id"), id);
    EXPECT_EQ(textAt(sel, 0, "fe_data"), "2026-12-25");
    EXPECT_EQ(textAt(sel, 0, "fe_descricao"), "NATAL");

    // The date is read as a date and time; the column keeps the day.
    r = env->event(
        "/cadastros/ProcFeriado",
        {{"inID", id}, {"inDescricao", "VESPERA \"DE\" NATAL"}, {"inData", "2026-12-24T18:30:00"}, {"inOperacao", 1}});
    // The update sends a description with quotes and a time of day; both are checked in the stored
    // row.
    EXPECT_EQ(r.at("Result"), true);
    rows = env->query("select fe_data, fe_descricao from feriados where fe_id = :id", {integer("id", id)});
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(textAt(rows, 0, "fe_data"), "2026-12-24");
    EXPECT_EQ(textAt(rows, 0, "fe_descricao"), "VESPERA \"DE\" NATAL");

    // The other inputs must still be sent for a delete, but the row is found by inID alone: a
    // blank description and another date still remove it.
    r = env->event("/cadastros/ProcFeriado",
                   {{"inID", id}, {"inDescricao", ""}, {"inData", "2026-01-01"}, {"inOperacao", 2}});
    EXPECT_EQ(r.at("Result"), true);
    EXPECT_EQ(count("feriados"), 0u);

    // Deleting a row that is no longer there is no failure.
    r = env->event("/cadastros/ProcFeriado",
                   {{"inID", id}, {"inDescricao", ""}, {"inData", "2026-01-01"}, {"inOperacao", 2}});
    EXPECT_EQ(r.at("Result"), true);
}

TEST_P(Events, OperationCodesOtherThanZeroOneTwoAnswerFalseAndWriteNothing)
{
    // Seeds one holiday, one barcode and one user, so each bad operation code has a real row to
    // hit.
    env->exec("insert into feriados (fe_data, fe_descricao) values (:d, :x)",
              {{"d", wire::FieldType::Date, "2026-04-21"}, text("x", "TIRADENTES")});
    env->exec("insert into codbarra (cb_registro, cb_tipojuros) values (:r, :t)", {text("r", "REG"), integer("t", 1)});
    const int user = addUser("zeca", "senha", "S", "ZECA");
    const int feriado = static_cast<int>(intAt(env->query("select fe_id from feriados"), 0, "fe_id"));
    const int codbarra = static_cast<int>(intAt(env->query("select cb_id from codbarra"), 0, "cb_id"));

    struct Case {
        const char* path;
        json inputs;
    };
    // inOperacao is left out here and added by the loop below.
    const std::vector<Case> cases{
        {"/cadastros/ProcFeriado", {{"inID", feriado}, {"inDescricao", "X"}, {"inData", "2026-01-01"}}},
        {"/cadastros/ProcCodBarra",
         {{"inID", codbarra},
          {"inRegistro", "X"},
          {"inDescricao", "X"},
          {"inBanco", "X"},
          {"inJuros", "X"},
          {"inBloqueio", "X"},
          {"inExcessao", "X"},
          {"inPosicao", "X"},
          {"inTipoJuros", 9},
          {"inAtivo", "X"},
          {"inRecado", "X"}}},
        {"/cadastros/ProcUsuarios",
         {{"inID", user}, {"inNome", "X"}, {"inUser", "X"}, {"inPass", "X"}, {"inAtivo", "N"}}},
    };
    const auto snapshot = [&] {
        // Packs the three counts into one number: one holiday, one barcode and one user give
        // 1*1000 + 1*100 + 1 = 1101. This holds while codbarra stays below 10 rows and usuarios
        // below 100.
        return env->query("select * from feriados").rows.size() * 1000 +
               env->query("select * from codbarra").rows.size() * 100 +
               env->query("select * from usuarios").rows.size();
    };
    const auto before = snapshot();
    for (const Case& c : cases) {
        // Values just above and below the valid range 0 to 2, and one further out.
        for (int op : {3, -1, 5}) {
            json inputs = c.inputs;
            inputs["inOperacao"] = op;
            // The refusal is a false Result inside a 200 reply, not an HTTP error, since event
            // requires status 200.
            EXPECT_EQ(env->event(c.path, inputs).at("Result"), false) << c.path << " operation " << op;
        }
    }
    EXPECT_EQ(snapshot(), before);
    // The row contents are checked as well as the counts, so an update carried out under a bad
    // code would also fail the test.
    EXPECT_EQ(textAt(env->query("select fe_descricao from feriados"), 0, "fe_descricao"), "TIRADENTES");
    EXPECT_EQ(textAt(env->query("select cb_registro from codbarra"), 0, "cb_registro"), "REG");
    const auto u = env->query("select us_nome, us_user, us_ativo from usuarios");
    EXPECT_EQ(textAt(u, 0, "us_nome"), "ZECA");
    EXPECT_EQ(textAt(u, 0, "us_user"), "zeca");
    EXPECT_EQ(textAt(u, 0, "us_ativo"), "S");
}

TEST_P(Events, BarcodeSettingsWriteEveryColumn)
{
    json in{{"inID", 0},
            {"inRegistro", "001"},
            {"inDescricao", "BOLETO"},
            {"inBanco", "BB"},
            {"inJuros", "0,33"},
            {"inBloqueio", "N"},
            {"inExcessao", "E"},
            {"inPosicao", "20-44"},
            {"inTipoJuros", 2},
            {"inAtivo", "S"},
            {"inRecado", "PAGAR ATE O VENCIMENTO"},
            {"inOperacao", 0}};
    EXPECT_EQ(env->event("/cadastros/ProcCodBarra", in).at("Result"), true);

    // The row is read through the service's SelCodBarra, so its id and every column are checked in
    // the event's own answer.
    wire::DataSet sel = dataset(env->event("/cadastros/SelCodBarra"), "codbarra");
    ASSERT_EQ(sel.rows.size(), 1u);
    const int id = static_cast<int>(intAt(sel, 0, "cb_id"));
    const std::map<std::string, std::string> expected{
        {"cb_registro", "001"},  {"cb_descricao", "BOLETO"}, {"cb_banco", "BB"},
        {"cb_juros", "0,33"},    {"cb_bloqueio", "N"},       {"cb_excessao", "E"},
        {"cb_posicao", "20-44"}, {"cb_ativo", "S"},          {"cb_recado", "PAGAR ATE O VENCIMENTO"}};
    for (const auto& [col, value] : expected)
        EXPECT_EQ(textAt(sel, 0, col), value) << col;
    EXPECT_EQ(intAt(sel, 0, "cb_tipojuros"), 2);

    in["inID"] = id;
    in["inOperacao"] = 1;
    in["inBanco"] = "CAIXA";
    in["inTipoJuros"] = "7"; // an integer may travel as its text
    in["inRecado"] = "";
    EXPECT_EQ(env->event("/cadastros/ProcCodBarra", in).at("Result"), true);
    // The update changes some columns; cb_registro is sent again unchanged and must keep its
    // value.
    const auto rows = env->query("select cb_banco, cb_tipojuros, cb_recado, cb_registro from codbarra");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(textAt(rows, 0, "cb_banco"), "CAIXA");
    EXPECT_EQ(intAt(rows, 0, "cb_tipojuros"), 7);
    EXPECT_EQ(textAt(rows, 0, "cb_registro"), "001");
    // An empty text stays an empty text, not NULL.
    EXPECT_TRUE(std::holds_alternative<std::string>(rows.rows[0][*srv::model::columnIndex(rows, "cb_recado")]));
}

TEST_P(Events, RightsRowIsUpdatedAndAMissingRowStillAnswersTrue)
{
    const int user = addUser("lia", "x", "S");
    addRights(user, "ADIANT", "C", "R", "U", "D");
    // The rights row's id, needed because ProcAcesso finds its row by inID.
    const int row = static_cast<int>(intAt(env->query("select ac_id from acesso"), 0, "ac_id"));

    // The rights are sent as odd texts (a trailing blank, an empty text, an unexpected letter) to
    // show that they are written without any check or trimming.
    json r = env->event("/login/ProcAcesso", {{"inID", row},
                                              {"inModulo", "FROTA"},
                                              {"inCreate", "N"},
                                              {"inRead", "R "},
                                              {"inUpdate", ""},
                                              {"inDelete", "X"}});
    EXPECT_EQ(r.at("Result"), true);
    auto rows = env->query("select * from acesso");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(textAt(rows, 0, "ac_modulo"), "FROTA");
    EXPECT_EQ(textAt(rows, 0, "ac_create"), "N");
    EXPECT_EQ(textAt(rows, 0, "ac_read"), "R "); // written as sent, trailing blank included
    EXPECT_EQ(textAt(rows, 0, "ac_update"), "");
    EXPECT_EQ(textAt(rows, 0, "ac_delete"), "X");
    // ProcAcesso takes no user input, so the row keeps the user it was created with.
    EXPECT_EQ(intAt(rows, 0, "AC_USUARIO"), user);

    // An id that matches no row: the answer is still true, and nothing is inserted.
    r = env->event("/login/ProcAcesso", {{"inID", row + 1000},
                                         {"inModulo", "OUTRO"},
                                         {"inCreate", "C"},
                                         {"inRead", "R"},
                                         {"inUpdate", "U"},
                                         {"inDelete", "D"}});
    EXPECT_EQ(r.at("Result"), true);
    rows = env->query("select * from acesso");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(textAt(rows, 0, "ac_modulo"), "FROTA");
}

TEST_P(Events, LoginAnswersTheRightsOrXXXX)
{
    // XXXX with a nonzero id means the user matched but the rights were refused; XXXX with 0 means
    // that no single active user matched the name and password.
    const int ana = addUser("ana", "pw-ana", "S");
    addRights(ana, "ADIANT", "C", "R", "U", "D");
    const int bia = addUser("bia", "pw-bia", "N");
    addRights(bia, "ADIANT", "C", "R", "U", "D");
    const int caio = addUser("caio", "pw-caio", "S");
    addRights(caio, "ADIANT", "C", "R", "U", "D");
    // A second, identical rights row for caio, which makes the module ambiguous.
    addRights(caio, "ADIANT", "C", "R", "U", "D");
    const int davi = addUser("davi", "pw-davi", "S");
    addRights(davi, "ADIANT", "C", "r", "U", "D");
    const int eva = addUser("eva", "pw-eva", "S");
    addRights(eva, "ADIANT", "C", "R ", "U", "D");
    const int gil = addUser("gil", "pw-gil", "S");
    addRights(gil, "ADIANT", std::nullopt, "R", "U", "D");
    const int hugo1 = addUser("hugo", "mesma", "S");
    // Two active rows with the same name and password.
    const int hugo2 = addUser("hugo", "mesma", "S");
    addRights(hugo1, "ADIANT", "C", "R", "U", "D");
    addRights(hugo2, "ADIANT", "C", "R", "U", "D");
    const int ivo1 = addUser("ivo", "certa", "S");
    addRights(ivo1, "ADIANT", "C", "R", "U", "D");
    addUser("ivo", "outra", "S"); // same name, other password: ivo1 is still the only match
    // A row whose us_pass holds a clear text (not a hash) never logs in.
    env->exec("insert into usuarios (us_nome, us_user, us_pass, us_ativo) values ('JOAO', 'joao', 'claro', 'S')");

    struct Case {
        const char* user;
        const char* pass;
        const char* modulo;
        const char* result;
        int id;
    };
    const std::vector<Case> cases{
        {"ana", "pw-ana", "ADIANT", "CRUD", ana},
        {"ana", "pw-ana", "OUTRO", "", ana},         // no rights row for that module
        {"ana", "PW-ANA", "ADIANT", "XXXX", 0},      // wrong password
        {"ANA", "pw-ana", "ADIANT", "XXXX", 0},      // the user name is compared exactly
        {"bia", "pw-bia", "ADIANT", "XXXX", 0},      // inactive user
        {"caio", "pw-caio", "ADIANT", "", caio},     // two rights rows for the module
        {"davi", "pw-davi", "ADIANT", "XXXX", davi}, // read right "r"
        {"eva", "pw-eva", "ADIANT", "XXXX", eva},    // read right "R " with a trailing blank
        {"gil", "pw-gil", "ADIANT", "RUD", gil},     // NULL create right shortens the string
        {"hugo", "mesma", "ADIANT", "XXXX", 0},      // two active rows with that name and password
        {"ivo", "certa", "ADIANT", "CRUD", ivo1},
        {"joao", "claro", "ADIANT", "XXXX", 0},
        {"ninguem", "x", "ADIANT", "XXXX", 0},
        {"ana", "", "ADIANT", "XXXX", 0},
    };
    for (const Case& c : cases) {
        // Result and outIDUser are both compared for each case, so a right answer with the wrong
        // id also fails.
        const auto [result, id] = login(c.user, c.pass, c.modulo);
        EXPECT_EQ(result, c.result) << c.user << "/" << c.pass << "/" << c.modulo;
        EXPECT_EQ(id, c.id) << c.user << "/" << c.pass << "/" << c.modulo;
    }
}

TEST_P(Events, PasswordsAreStoredAsArgon2idHashes)
{
    const int a = addUser("rui", "segredo-1", "S", "RUI");
    const int b = addUser("sol", "segredo-1", "S", "SOL");

    const wire::DataSet sel = dataset(env->event("/cadastros/SelUsuarios"), "usuarios");
    ASSERT_EQ(sel.rows.size(), 2u);
    for (const char* col : {"us_id", "us_nome", "us_user", "us_pass", "us_ativo"})
        EXPECT_TRUE(srv::model::columnIndex(sel, col)) << col;
    std::map<std::int64_t, std::string> hashes;
    for (std::size_t r = 0; r < sel.rows.size(); ++r)
        hashes[intAt(sel, r, "us_id")] = textAt(sel, r, "us_pass");
    ASSERT_EQ(hashes.size(), 2u);
    // libsodium must be initialised before crypto_pwhash_str_verify is used; sodium_init returns a
    // negative value only on failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    for (int id : {a, b}) {
        const std::string& h = hashes.at(id);
        EXPECT_EQ(h.rfind("$argon2id$", 0), 0u) << h;
        EXPECT_EQ(h.find("segredo-1"), std::string::npos);
        // 9 is the length of "segredo-1", and also of "segredo-2" below; verification returns 0 on
        // a match.
        EXPECT_EQ(crypto_pwhash_str_verify(h.c_str(), "segredo-1", 9), 0);
        EXPECT_NE(crypto_pwhash_str_verify(h.c_str(), "segredo-2", 9), 0);
    }
    // The same password gives different hashes for the two users, because each hash carries its
    // own salt.
    EXPECT_NE(hashes.at(a), hashes.at(b)); // salted
    // The raw reply is searched, so the password may not appear anywhere in the reply, escaped or
    // not.
    EXPECT_EQ(env->call("GET", "/cadastros/SelUsuarios").raw.find("segredo-1"), std::string::npos);
}

TEST_P(Events, UserUpdateWritesAllFourColumns)
{
    const int id = addUser("tito", "velha", "S", "TITO");
    addRights(id, "ADIANT", "C", "R", "U", "D");
    // The old credentials log in before the update, so the refusals below come from the update.
    EXPECT_EQ(login("tito", "velha", "ADIANT").second, id);

    json r = env->event("/cadastros/ProcUsuarios", {{"inID", id},
                                                    {"inNome", "TITO SILVA"},
                                                    {"inUser", "tsilva"},
                                                    {"inPass", "nova"},
                                                    {"inAtivo", "S"},
                                                    {"inOperacao", 1}});
    EXPECT_EQ(r.at("Result"), true);
    const auto rows = env->query("select * from usuarios where us_id = :id", {integer("id", id)});
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(textAt(rows, 0, "us_nome"), "TITO SILVA");
    EXPECT_EQ(textAt(rows, 0, "us_user"), "tsilva");
    EXPECT_TRUE(TModelUsuarios::verifyPassword(textAt(rows, 0, "us_pass"), "nova"));
    EXPECT_EQ(textAt(rows, 0, "us_ativo"), "S");
    // After the update, neither the old name nor the old password logs in; only the new pair does.
    EXPECT_EQ(login("tito", "velha", "ADIANT"), std::make_pair(json("XXXX"), json(0)));
    EXPECT_EQ(login("tsilva", "velha", "ADIANT"), std::make_pair(json("XXXX"), json(0)));
    EXPECT_EQ(login("tsilva", "nova", "ADIANT"), std::make_pair(json("CRUD"), json(id)));

    // A caller that only deactivates sends the other columns again.
    r = env->event("/cadastros/ProcUsuarios", {{"inID", id},
                                               {"inNome", "TITO SILVA"},
                                               {"inUser", "tsilva"},
                                               {"inPass", "nova"},
                                               {"inAtivo", "N"},
                                               {"inOperacao", 1}});
    // With us_ativo set to N, the same credentials now answer XXXX and id 0.
    EXPECT_EQ(r.at("Result"), true);
    EXPECT_EQ(login("tsilva", "nova", "ADIANT"), std::make_pair(json("XXXX"), json(0)));

    // A delete sends empty texts for the other inputs; only inID decides which row is removed.
    EXPECT_EQ(
        env->event("/cadastros/ProcUsuarios",
                   {{"inID", id}, {"inNome", ""}, {"inUser", ""}, {"inPass", ""}, {"inAtivo", ""}, {"inOperacao", 2}})
            .at("Result"),
        true);
    EXPECT_EQ(count("usuarios"), 0u);
}

TEST_P(Events, AFailingWriteAnswersFalseAndAFailingReadTheErrorObject)
{
    // Dropping the table makes the service's insert fail inside the service.
    env->exec("drop table codbarra");
    const json in{{"inID", 0},        {"inRegistro", "1"}, {"inDescricao", "D"}, {"inBanco", "B"},
                  {"inJuros", "J"},   {"inBloqueio", "N"}, {"inExcessao", "E"},  {"inPosicao", "P"},
                  {"inTipoJuros", 1}, {"inAtivo", "S"},    {"inRecado", "R"},    {"inOperacao", 0}};
    EXPECT_EQ(env->event("/cadastros/ProcCodBarra", in).at("Result"), false);

    const json sel = env->event("/cadastros/SelCodBarra");
    ASSERT_TRUE(sel.at("Result").is_string());
    const json error = json::parse(sel.at("Result").get<std::string>());
    ASSERT_TRUE(error.is_object());
    ASSERT_EQ(error.size(), 1u) << error.dump();
    ASSERT_TRUE(error.at("Error").is_string());
    // Firebird reports unquoted identifiers in upper case; SQLite reports the name as it was
    // written.
    EXPECT_NE(error.at("Error").get<std::string>().find(env->isFirebird() ? "CODBARRA" : "codbarra"), std::string::npos)
        << error.dump();

    // The failed write left no transaction behind: the next write on the database goes through.
    EXPECT_EQ(env->event("/cadastros/ProcFeriado",
                         {{"inID", 0}, {"inDescricao", "D"}, {"inData", "2026-11-15"}, {"inOperacao", 0}})
                  .at("Result"),
              true);
    // One row proves that the holiday insert was committed.
    EXPECT_EQ(count("feriados"), 1u);
}

TEST_P(Events, MissingOrMistypedInputsAreRefusedWithAClearError)
{
    struct Case {
        const char* path;
        json inputs;
        const char* mentions;
    };
    // The cases cover a missing input, 30 February, a day-first date, a text where an integer is
    // expected, a fraction, a number where a text is expected, 4294967296 (2^32, just past 32
    // bits) and null.
    const std::vector<Case> cases{
        {"/cadastros/ProcFeriado",
         {{"inID", 0}, {"inDescricao", "X"}, {"inOperacao", 0}},
         "'inData' of event 'ProcFeriado' was not sent"},
        {"/cadastros/ProcFeriado",
         {{"inID", 0}, {"inDescricao", "X"}, {"inData", "2026-02-30"}, {"inOperacao", 0}},
         "'inData'"},
        {"/cadastros/ProcFeriado",
         {{"inID", 0}, {"inDescricao", "X"}, {"inData", "25/12/2026"}, {"inOperacao", 0}},
         "'inData'"},
        {"/cadastros/ProcFeriado",
         {{"inID", "abc"}, {"inDescricao", "X"}, {"inData", "2026-12-25"}, {"inOperacao", 0}},
         "'inID'"},
        {"/cadastros/ProcFeriado",
         {{"inID", 0}, {"inDescricao", "X"}, {"inData", "2026-12-25"}, {"inOperacao", 1.5}},
         "'inOperacao'"},
        {"/cadastros/ProcFeriado",
         {{"inID", 0}, {"inDescricao", 12}, {"inData", "2026-12-25"}, {"inOperacao", 0}},
         "'inDescricao'"},
        {"/cadastros/ProcFeriado",
         {{"inID", 4294967296LL}, {"inDescricao", "X"}, {"inData", "2026-12-25"}, {"inOperacao", 0}},
         "'inID'"},
        {"/cadastros/ProcFeriado",
         {{"inID", nullptr}, {"inDescricao", "X"}, {"inData", "2026-12-25"}, {"inOperacao", 0}},
         "'inID'"},
        {"/cadastros/ProcUsuarios",
         {{"inID", 0}, {"inNome", "X"}, {"inUser", "x"}, {"inAtivo", "S"}, {"inOperacao", 0}},
         "'inPass' of event 'ProcUsuarios' was not sent"},
        {"/login/Login", {{"inUser", "x"}, {"inPass", "y"}}, "'inModulo' of event 'Login' was not sent"},
        {"/login/Login",
         {{"inUser", "x"}, {"inPass", 987654321}, {"inModulo", "M"}},
         "'inPass' of event 'Login' must be a text; it was sent as a JSON number"},
        {"/login/ProcAcesso",
         {{"inID", 1}, {"inModulo", "M"}, {"inCreate", "C"}, {"inRead", "R"}, {"inUpdate", "U"}},
         "'inDelete'"},
    };
    for (const Case& c : cases) {
        const Answer a = env->call("POST", c.path, {}, c.inputs);
        // A refused input is a 400 reply with ok set to false and an error text, never a Result.
        EXPECT_EQ(a.status, 400) << c.path << " " << c.inputs.dump() << " -> " << a.raw;
        ASSERT_TRUE(a.body.is_object()) << a.raw;
        EXPECT_EQ(a.body.value("ok", true), false) << a.raw;
        EXPECT_NE(a.body.value("error", "").find(c.mentions), std::string::npos) << a.raw;
        EXPECT_FALSE(a.body.contains("Result")) << a.raw;
        // 987654321 is the password sent in one case; no reply may quote it back.
        EXPECT_EQ(a.raw.find("987654321"), std::string::npos) << "a password is echoed: " << a.raw;
    }
    // A JSON array is valid JSON but not an object of inputs.
    const Answer notJson = env->call("POST", "/cadastros/ProcFeriado", {}, json::array({1, 2}));
    EXPECT_EQ(notJson.status, 400) << notJson.raw;
    const Answer malformed =
        env->post("/login/Login", R"({"inUser": "x", "inPass": segredo-42, "inModulo": "M"})", "application/json");
    EXPECT_EQ(malformed.status, 400) << malformed.raw;
    EXPECT_NE(malformed.body.value("error", "").find("malformed JSON"), std::string::npos) << malformed.raw;
    EXPECT_EQ(malformed.raw.find("segredo"), std::string::npos) << malformed.raw;
    // Numbers a double cannot hold, or outside an integer's 32 bits, are bad inputs, and no
    // value is quoted back.
    for (const std::string number : {"1e400", "-1e400", "98765432101234", "123456789012345678901234567890"}) {
        const Answer a =
            env->post("/cadastros/ProcFeriado",
                      R"({"inID": )" + number + R"(, "inDescricao": "X", "inData": "2026-12-25", "inOperacao": 0})",
                      "application/json");
        EXPECT_EQ(a.status, 400) << number << " -> " << a.raw;
        EXPECT_EQ(a.body.value("ok", true), false) << a.raw;
        // The first five characters after any minus sign are searched: "-1e400" gives "1e400" and
        // "98765432101234" gives "98765".
        EXPECT_EQ(a.raw.find(number.substr(number[0] == '-' ? 1 : 0, 5)), std::string::npos) << a.raw;
    }
    // None of the refused requests wrote anything.
    EXPECT_EQ(count("feriados"), 0u);
    EXPECT_EQ(count("usuarios"), 0u);
}

TEST_P(Events, InputsComeFromTheQueryStringOrTheBody)
{
    // With GET and no body, every input comes from the query string as text.
    Answer a = env->call("GET", "/cadastros/ProcFeriado",
                         {{"inID", "0"}, {"inDescricao", "CARNAVAL"}, {"inData", "2026-02-17"}, {"inOperacao", "0"}});
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body.at("Result"), true);

    // Split between the two; the body's value wins over the query string's.
    a = env->call("PUT", "/cadastros/ProcFeriado", {{"inID", "0"}, {"inOperacao", "3"}, {"inDescricao", "IGNORADO"}},
                  json{{"inDescricao", "CINZAS"}, {"inData", "2026-02-18 12:00:00"}, {"inOperacao", 0}});
    // inOperacao 3 and IGNORADO from the query string are overridden by the body's 0 and CINZAS; a
    // date with a time of day keeps only the day.
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body.at("Result"), true);

    const auto rows = env->query("select fe_data, fe_descricao from feriados order by fe_data");
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(textAt(rows, 0, "fe_descricao"), "CARNAVAL");
    EXPECT_EQ(textAt(rows, 1, "fe_descricao"), "CINZAS");
    EXPECT_EQ(textAt(rows, 1, "fe_data"), "2026-02-18");

    // A form body carries texts by name, like the query string.
    a = env->post("/cadastros/ProcFeriado", "inID=0&inDescricao=PAIX%C3%83O&inData=2026-04-03&inOperacao=0",
                  "application/x-www-form-urlencoded");
    ASSERT_EQ(a.status, 200) << a.raw;
    // The percent-encoded bytes must arrive in the column as the same raw bytes.
    EXPECT_EQ(a.body.at("Result"), true);
    EXPECT_EQ(textAt(env->query("select fe_descricao from feriados where fe_data = :d",
                                {{"d", wire::FieldType::Date, "2026-04-03"}}),
                     0, "fe_descricao"),
              "PAIX\xC3\x83O");

    // A body that is neither a JSON object nor a form is refused.
    a = env->post("/cadastros/ProcFeriado", "inID=0", "text/plain");
    // A text/plain body is refused even though its content looks like a form.
    EXPECT_EQ(a.status, 400) << a.raw;

    // A name sent twice in the query string is ambiguous.
    a = env->call("GET", "/cadastros/ProcFeriado?inID=0&inID=1&inDescricao=X&inData=2026-01-01&inOperacao=0");
    EXPECT_EQ(a.status, 400) << a.raw;
    // Three rows: CARNAVAL, CINZAS and the form's row; the two refused requests wrote nothing.
    EXPECT_EQ(count("feriados"), 3u);
}

TEST_P(Events, EveryHttpMethodIsAnswered)
{
    const int id = addUser("vera", "pw", "S");
    addRights(id, "M", "C", "R", "U", "D");
    const httplib::Params q{{"inUser", "vera"}, {"inPass", "pw"}, {"inModulo", "M"}};
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        // The inputs go in the query string for every method, including those that usually carry a
        // body.
        const Answer a = env->call(method, "/login/Login", q);
        ASSERT_EQ(a.status, 200) << method << " " << a.raw;
        EXPECT_EQ(a.body.at("Result"), "CRUD") << method;
        EXPECT_EQ(a.body.at("outIDUser"), id) << method;
    }
    // HEAD is served like GET, without the body.
    EXPECT_EQ(env->call("HEAD", "/login/Login", q).status, 200);
}

TEST_P(Events, ATextLongerThanItsColumnIsNeverCut)
{
    const std::string longText(150, 'A'); // fe_descricao is VARCHAR(100)
    const json r = env->event("/cadastros/ProcFeriado",
                              {{"inID", 0}, {"inDescricao", longText}, {"inData", "2026-09-07"}, {"inOperacao", 0}});
    // The table is read in both branches, so a cut text would show up in either one.
    const auto rows = env->query("select fe_descricao from feriados");
    if (env->isFirebird()) {
        // Firebird refuses the value: the write is rolled back.
        EXPECT_EQ(r.at("Result"), false);
        EXPECT_EQ(rows.rows.size(), 0u);
    } else {
        // SQLite does not enforce declared lengths: the whole text is kept.
        EXPECT_EQ(r.at("Result"), true);
        ASSERT_EQ(rows.rows.size(), 1u);
        EXPECT_EQ(textAt(rows, 0, "fe_descricao"), longText);
    }
}

TEST_P(Events, ContextIsMatchedByNameComponentOrClassDotComponent)
{
    struct Case {
        const char* path;
        int status;
    };
    // The context matches whatever its case, with or without the ev prefix, and behind
    // TServerMetodos. only with ev; the event name ignores case, and an event under the wrong
    // context answers 404. Login needs its inputs, so they are sent in the query string.
    const std::vector<Case> cases{
        {"/cadastros/SelFeriado", 200},
        {"/CADASTROS/SelFeriado", 200},
        {"/evCadastros/SelFeriado", 200},
        {"/EVCADASTROS/SelFeriado", 200},
        {"/TServerMetodos.evCadastros/SelFeriado", 200},
        {"/tservermetodos.EVCADASTROS/SelFeriado", 200},
        {"/cadastros/selferiado", 200},
        {"/login/Login?inUser=a&inPass=b&inModulo=c", 200},
        {"/TServerMetodos.evLogin/Login?inUser=a&inPass=b&inModulo=c", 200},
        {"/desconhecido/SelFeriado", 404},
        {"/login/SelFeriado", 404},
        {"/evLogin/SelFeriado", 404},
        {"/TServerMetodos/SelFeriado", 404},
        {"/ServerMetodos.evCadastros/SelFeriado", 404},
        {"/TServerMetodos.cadastros/SelFeriado", 404},
        {"/cadastros/SelNada", 404},
    };
    for (const Case& c : cases) {
        const Answer a = env->call("GET", c.path);
        EXPECT_EQ(a.status, c.status) << c.path << " -> " << a.raw;
        ASSERT_TRUE(a.body.is_object()) << c.path << " -> " << a.raw;
        // A 404 still carries a JSON object, but never a Result.
        EXPECT_EQ(a.body.contains("Result"), c.status == 200) << c.path;
    }
}

TEST_P(Events, EventsAreBehindBasicAuthentication)
{
    // A wrong password, an unknown user and empty credentials must all be refused.
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
             {EventsEnv::kUser, "wrong"}, {"other", EventsEnv::kPassword}, {"", ""}}) {
        const Answer a = env->call("GET", "/cadastros/ProcFeriado",
                                   {{"inID", "0"}, {"inDescricao", "X"}, {"inData", "2026-01-01"}, {"inOperacao", "0"}},
                                   std::nullopt, user, password);
        EXPECT_EQ(a.status, 401) << user << ":" << password;
    }
    // No refused request reached the event.
    EXPECT_EQ(count("feriados"), 0u);
}

TEST_P(Events, AReadFailureMessageWithQuotesBackslashesAndLineBreaksIsValidJson)
{
    std::string expected;
    // feriados is replaced by a view whose read fails with a message that needs escaping in JSON.
    env->exec("drop table feriados");
    if (env->isFirebird()) {
        // A view over a procedure that raises an exception whose text needs escaping.
        expected = "linha \"um\" \\ barra\nlinha dois";
        env->exec("create exception e_falha 'linha \"um\" \\ barra\nlinha dois'");
        env->exec("create procedure p_falha returns (x integer) as begin exception e_falha; suspend; end");
        // The view's column calls the procedure, whose exception carries the message.
        env->exec("create view feriados (fe_id) as select x from p_falha");
    } else {
        // A view over a column that does not exist: SQLite names the column in its message.
        expected = "no such column: col \"a\" \\b\\\nc\td";
        // The bracketed name holds quotes, backslashes, a line break and a tab; SQLite repeats it
        // in its no-such-column message.
        env->exec("create view feriados as select [col \"a\" \\b\\\nc\td] from codbarra");
    }
    const Answer a = env->call("GET", "/cadastros/SelFeriado");
    // A failed read still answers 200, with the error object inside the text of Result.
    ASSERT_EQ(a.status, 200) << a.raw;
    ASSERT_TRUE(a.body.at("Result").is_string());
    const json error = json::parse(a.body.at("Result").get<std::string>());
    ASSERT_EQ(error.size(), 1u);
    // The message must survive escaping unchanged, so the nested parse succeeds and the text is
    // found in it.
    EXPECT_NE(error.at("Error").get<std::string>().find(expected), std::string::npos) << error.dump();
}

INSTANTIATE_TEST_SUITE_P(Backends, Events, ::testing::Values("SQLite", "FB"),
                         [](const auto& info) { return info.param; });

// A database that cannot be opened; the drivers' own messages are tested with the drivers.
TEST(EventsSqlite, ADatabaseThatCannotBeOpenedIsReportedToTheCaller)
{
    // Not run once per backend; only SQLite is used here.
    EventsEnv env("SQLite");
    // Points the settings at a file in the folder that the tests never create.
    env.writeSettings("Driver=SQLite\nBD=" + (env.dir() / "falta.db").string() + "\n");

    // A read turns the failure into its error object.
    Answer a = env.call("GET", "/cadastros/SelUsuarios");
    ASSERT_EQ(a.status, 200) << a.raw;
    const json error = json::parse(a.body.at("Result").get<std::string>());
    // Named by its setting: the caller learns nothing of the server's folders.
    EXPECT_NE(error.at("Error").get<std::string>().find("BancoDados/BD"), std::string::npos) << error.dump();
    // Only the setting's name is reported, not the file name.
    EXPECT_EQ(error.at("Error").get<std::string>().find("falta.db"), std::string::npos) << error.dump();

    // A write and the login let the failure reach the caller instead of the outputs.
    for (const auto& [path, query] : std::vector<std::pair<std::string, httplib::Params>>{
             {"/cadastros/ProcFeriado",
              {{"inID", "0"}, {"inDescricao", "X"}, {"inData", "2026-01-01"}, {"inOperacao", "0"}}},
             {"/login/Login", {{"inUser", "a"}, {"inPass", "b"}, {"inModulo", "c"}}},
             {"/login/ProcAcesso",
              {{"inID", "1"},
               {"inModulo", "M"},
               {"inCreate", "C"},
               {"inRead", "R"},
               {"inUpdate", "U"},
               {"inDelete", "D"}}},
             // The transaction is started before the operation code chooses its statement:
             // an unknown code does not hide a database that cannot be reached.
             {"/cadastros/ProcFeriado",
              {{"inID", "0"}, {"inDescricao", "X"}, {"inData", "2026-01-01"}, {"inOperacao", "3"}}},
             {"/cadastros/ProcCodBarra",
              {{"inID", "1"},
               {"inRegistro", "X"},
               {"inDescricao", "X"},
               {"inBanco", "X"},
               {"inJuros", "X"},
               {"inBloqueio", "X"},
               {"inExcessao", "X"},
               {"inPosicao", "X"},
               {"inTipoJuros", "0"},
               {"inAtivo", "X"},
               {"inRecado", "X"},
               {"inOperacao", "5"}}},
             {"/cadastros/ProcUsuarios",
              {{"inID", "1"},
               {"inNome", "X"},
               {"inUser", "X"},
               {"inPass", "X"},
               {"inAtivo", "S"},
               {"inOperacao", "-1"}}}}) {
        // Unlike a read, a write or a login answers 500 with ok set to false, so the failure is
        // not mistaken for false or XXXX.
        a = env.call("GET", path, query);
        EXPECT_EQ(a.status, 500) << path << " " << a.raw;
        EXPECT_EQ(a.body.value("ok", true), false) << a.raw;
        EXPECT_NE(a.body.value("error", "").find("BancoDados/BD"), std::string::npos) << a.raw;
        // The folder's path must appear nowhere in the reply.
        EXPECT_EQ(a.raw.find(env.dir().string()), std::string::npos) << a.raw;
        EXPECT_FALSE(a.body.contains("Result"));
    }

    // The settings are read afresh: pointing them back at a database serves the next request.
    env.writeSettings("Driver=SQLite\nBD=" + (env.dir() / "dados.db").string() + "\n");
    // The settings file is read afresh for each request, so the repaired settings apply without
    // restarting the service.
    a = env.call("GET", "/cadastros/ProcFeriado",
                 {{"inID", "0"}, {"inDescricao", "X"}, {"inData", "2026-01-01"}, {"inOperacao", "0"}});
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body.at("Result"), true);
}

} // namespace
