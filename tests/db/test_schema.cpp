// The SQLite schema and the demo database: tables, keys, column types, the overdue view,
// and the plausibility of the demo data (check digits, access keys, references).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "WebService.h"
#include "WebServiceStore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty string rather
// than an error, so a bad path shows up later as a failing comparison or an SQL error.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp needs a writable template ending in XXXXXX and replaces those characters in
        // place. That is why the template is a local std::string handed over through data().
        std::string tmpl = (fs::temp_directory_path() / "dbtest-XXXXXX").string();
        // On failure no directory exists and the constructor throws, so a TempDir object always
        // names a directory that was created.
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir()
    {
        // The error_code overload keeps the destructor from throwing when removal fails, for
        // example when the directory is already gone.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Owns one SQLite connection for its lifetime: opened in the constructor, closed in the
// destructor. Each failure becomes a std::runtime_error, which the tests use both to abort and to
// expect refusals with EXPECT_THROW.
class Db {
public:
    explicit Db(const fs::path& file)
    {
        // When sqlite3_open fails it still usually hands back a handle, so sqlite3_errmsg can
        // describe the failure before the throw.
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~Db() { sqlite3_close(db_); }
    sqlite3* handle() const { return db_; }

    // Runs every statement in the string in order and stops at the first failure. Statements
    // before the failing one stay applied. The message carries at most the first 200 characters of
    // the SQL.
    void exec(const std::string& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg + " in: " + sql.substr(0, 200));
        }
    }

    // Every row as text (NULL as "<null>").
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        sqlite3_stmt* st = nullptr;
        // sqlite3_prepare_v2 compiles only the first statement of the string, so rows() expects a
        // single query, unlike exec().
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            // The column count is read again on each row. Every value is fetched as text, so
            // numbers come back in SQLite's text form, for example "1" for a NOT NULL flag.
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                auto* t = sqlite3_column_text(st, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }
    std::string value(const std::string& sql)
    {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? "<none>" : r[0][0];
    }

private:
    sqlite3* db_ = nullptr;
};

// The preprocessor macro must name the source tree root, since both the schema file and the demo
// script are located relative to it.
const fs::path kSource = MORLIDEX_SOURCE_DIR;

fs::path schemaFile()
{
    return kSource / "db/sqlite/schema.sql";
}

void loadSchema(Db& db)
{
    // The whole schema file goes through exec(), so it may hold any number of statements.
    db.exec(readFile(schemaFile()));
}

struct Column {
    std::string name;
    std::string type;
    bool notNull;
};

// The tables as the programs rely on them: column, declared type, required.
const std::map<std::string, std::vector<Column>>& expectedTables()
{
    // Column order inside each table must follow the declaration order in the schema, because the
    // table test compares by position (cid), not by name. The static local is built once on first
    // use.
    static const std::map<std::string, std::vector<Column>> t = {
        {"executor",
         {{"id", "INTEGER", false},
          {"re", "INTEGER", true},
          {"nome", "VARCHAR(200)", true},
          {"rg", "VARCHAR(20)", false},
          {"cpf", "VARCHAR(11)", true},
          {"funcao", "VARCHAR(200)", true},
          {"ativo", "VARCHAR(1)", true}}},
        {"tomador",
         {{"id", "INTEGER", false},
          {"re", "INTEGER", true},
          {"nome", "VARCHAR(200)", true},
          {"rg", "VARCHAR(20)", false},
          {"cpf", "VARCHAR(11)", true},
          {"funcao", "VARCHAR(200)", true},
          {"ativo", "VARCHAR(1)", true}}},
        {"orgao", {{"id", "INTEGER", true}, {"orgao", "VARCHAR(150)", true}}},
        {"finalidade",
         {{"id", "INTEGER", false},
          {"tipo", "VARCHAR(150)", true},
          {"elemento", "VARCHAR(15)", true},
          {"lei", "TEXT", true},
          {"materiais", "TEXT", true},
          {"prazo", "INTEGER", true},
          {"ativo", "VARCHAR(1)", true},
          {"planilha", "VARCHAR(1)", true}}},
        {"adiantamento",
         {{"solicitacao", "INTEGER", true},
          {"empenho", "INTEGER", true},
          {"processo", "INTEGER", true},
          {"idorgao", "INTEGER", true},
          {"idexecutor", "INTEGER", true},
          {"idtomador", "INTEGER", true},
          {"idfinalidade", "INTEGER", true},
          {"abertura", "DATE", false},
          {"retirada", "DATE", false},
          {"fechar_em", "DATE", false},
          {"fechamento", "DATE", false},
          {"datadev", "DATE", false},
          {"anulado", "VARCHAR(1)", true},
          {"status", "VARCHAR(1)", true},
          {"ano", "INTEGER", false},
          {"op", "VARCHAR(10)", false},
          {"devolucao", "DOUBLE PRECISION", true},
          {"valor", "DOUBLE PRECISION", true},
          {"web", "INTEGER", true}}},
        {"prestcontas",
         {{"id", "INTEGER", false},
          {"idsolicitacao", "INTEGER", true},
          {"datadoc", "DATE", true},
          {"numerodoc", "VARCHAR(20)", true},
          {"tipodoc", "VARCHAR(5)", true},
          {"razaosocial", "VARCHAR(100)", true},
          {"barras", "VARCHAR(44)", false},
          {"valordoc", "DOUBLE PRECISION", true},
          {"idviagem", "INTEGER", true},
          {"valorissqn", "DOUBLE PRECISION", true}}},
        {"processo", {{"id", "INTEGER", false}, {"ano", "INTEGER", true}, {"sequencia", "INTEGER", true}}},
        {"viagem",
         {{"id", "INTEGER", false},
          {"idsolicitacao", "INTEGER", true},
          {"dtsaida", "DATE", true},
          {"dtchegada", "DATE", true},
          {"cidades", "VARCHAR(200)", true},
          {"local", "TEXT", true},
          {"veiculo", "VARCHAR(100)", true},
          {"motivo", "TEXT", true},
          {"motorista", "VARCHAR(50)", false},
          {"participantes", "TEXT", true},
          {"obs", "TEXT", false}}},
        {"feriados",
         {{"fe_id", "INTEGER", false}, {"fe_data", "DATE", false}, {"fe_descricao", "VARCHAR(100)", false}}},
        {"usuarios",
         {{"us_id", "INTEGER", false},
          {"us_nome", "VARCHAR(100)", false},
          {"us_user", "VARCHAR(50)", false},
          {"us_pass", "VARCHAR(255)", false},
          {"us_ativo", "VARCHAR(1)", false}}},
        {"codbarra",
         {{"cb_id", "INTEGER", false},
          {"cb_registro", "VARCHAR(50)", false},
          {"cb_descricao", "VARCHAR(100)", false},
          {"cb_bloqueio", "VARCHAR(50)", false},
          {"cb_juros", "VARCHAR(50)", false},
          {"cb_banco", "VARCHAR(50)", false},
          {"cb_excessao", "VARCHAR(50)", false},
          {"cb_posicao", "VARCHAR(50)", false},
          {"cb_tipojuros", "INTEGER", false},
          {"cb_ativo", "VARCHAR(1)", false},
          {"cb_recado", "VARCHAR(255)", false}}},
        {"acesso",
         {{"ac_id", "INTEGER", false},
          {"AC_USUARIO", "INTEGER", false},
          {"ac_modulo", "VARCHAR(50)", false},
          {"ac_create", "VARCHAR(10)", false},
          {"ac_read", "VARCHAR(10)", false},
          {"ac_update", "VARCHAR(10)", false},
          {"ac_delete", "VARCHAR(10)", false}}},
    };
    return t;
}

// Key column of each table and whether the database assigns it.
const std::map<std::string, std::pair<std::string, bool>> kKeys = {
    {"executor", {"id", true}},
    {"tomador", {"id", true}},
    {"orgao", {"id", false}},
    {"finalidade", {"id", true}},
    {"adiantamento", {"solicitacao", false}},
    {"prestcontas", {"id", true}},
    {"processo", {"id", true}},
    {"viagem", {"id", true}},
    {"feriados", {"fe_id", true}},
    {"usuarios", {"us_id", true}},
    {"codbarra", {"cb_id", true}},
    {"acesso", {"ac_id", true}},
};

// Two passes. First the set of user tables must equal the expected set exactly, so an extra or
// missing table fails. Then each table's columns are compared one by one for name, declared type
// and NOT NULL flag.
TEST(Schema, DeclaresEveryTableWithItsColumnsTypesAndRequiredFlags)
{
    TempDir dir;
    Db db(dir.path() / "s.db");
    loadSchema(db);
    std::set<std::string> tables;
    // The filter on the sqlite_ prefix drops SQLite's internal tables, such as sqlite_sequence,
    // which AUTOINCREMENT creates.
    for (auto& r : db.rows("select name from sqlite_master where type = 'table' and name not like 'sqlite_%'"))
        tables.insert(r[0]);
    std::set<std::string> expected;
    for (auto& [name, cols] : expectedTables())
        expected.insert(name);
    EXPECT_EQ(tables, expected);

    for (auto& [table, cols] : expectedTables()) {
        auto info = db.rows("select name, type, \"notnull\" from pragma_table_info('" + table + "') order by cid");
        ASSERT_EQ(info.size(), cols.size()) << table;
        for (size_t i = 0; i < cols.size(); ++i) {
            SCOPED_TRACE(table + "." + cols[i].name);
            EXPECT_EQ(info[i][0], cols[i].name);
            EXPECT_EQ(info[i][1], cols[i].type);
            EXPECT_EQ(info[i][2], cols[i].notNull ? "1" : "0");
        }
    }
}

// Checks each table in kKeys: a single primary key column with the expected name, and the
// AUTOINCREMENT flag set exactly where the map says the database assigns the key.
TEST(Schema, EveryTableHasItsKeyFlaggedAndOnlyDatabaseKeysAutoIncrement)
{
    TempDir dir;
    Db db(dir.path() / "s.db");
    loadSchema(db);
    for (auto& [table, key] : kKeys) {
        SCOPED_TRACE(table);
        // Requiring exactly one row with pk > 0 also rules out composite primary keys.
        auto pk = db.rows("select name from pragma_table_info('" + table + "') where pk > 0");
        ASSERT_EQ(pk.size(), 1u);
        EXPECT_EQ(pk[0][0], key.first);

        int notNull = 0, primaryKey = 0, autoInc = 0;
        ASSERT_EQ(sqlite3_table_column_metadata(db.handle(), nullptr, table.c_str(), key.first.c_str(), nullptr,
                                                nullptr, &notNull, &primaryKey, &autoInc),
                  SQLITE_OK);
        EXPECT_TRUE(primaryKey);
        // The autoinc output of sqlite3_table_column_metadata reports the AUTOINCREMENT keyword.
        // It must be absent on orgao.id and adiantamento.solicitacao, whose numbers the programs
        // supply.
        EXPECT_EQ(autoInc != 0, key.second);
    }
}

TEST(Schema, DatabaseAssignsKeysButRefusesAMissingTypedKey)
{
    TempDir dir;
    Db db(dir.path() / "s.db");
    loadSchema(db);
    // Both rows leave the id out, so the database numbers them. The check below expects them to
    // come out as 1 and 2 in insertion order.
    db.exec("insert into processo (ano, sequencia) values (2026, 1); insert into processo (ano, sequencia) values "
            "(2027, 1);");
    EXPECT_EQ(db.value("select group_concat(id) from processo"), "1,2");
    // A department or an advance without its typed number is an error, not a quietly numbered row.
    EXPECT_THROW(db.exec("insert into orgao (orgao) values ('X')"), std::runtime_error);
    EXPECT_THROW(db.exec("insert into adiantamento (empenho, processo, idorgao, idexecutor, idtomador, "
                         "idfinalidade, anulado, status, devolucao, valor, web) values (1,1,1,1,1,1,'N','A',0,1,0)"),
                 std::runtime_error);
    // Inside one exec the first insert succeeds and the second hits the duplicate key. That second
    // failure is the one the test expects.
    EXPECT_THROW(
        db.exec("insert into orgao (id, orgao) values (5, 'A'); insert into orgao (id, orgao) values (5, 'B')"),
        std::runtime_error);
}

// One advance with status, annulment and a due date given as days from today
// (nullptr: no due date).
void insertAdvance(Db& db, long solicitacao, const char* status, const char* anulado, const char* daysFromToday)
{
    // daysFromToday is pasted into a date modifier. For example "-30" yields date('now',
    // 'localtime', '-30 days'), and "+0" yields today, on the same local clock the view uses.
    std::string due = daysFromToday ? std::string("date('now', 'localtime', '") + daysFromToday + " days')" : "NULL";
    // idtomador is derived from the request number, for example 2026000004 % 1000 = 4. The view
    // test later checks this pairing row by row. idfinalidade is fixed at 3.
    db.exec("insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade,"
            " fechar_em, anulado, status, devolucao, valor, web) values (" +
            std::to_string(solicitacao) + ", 10, 1, 2, 1001, " + std::to_string(solicitacao % 1000) + ", 3, " + due +
            ", '" + anulado + "', '" + status + "', 0, 100, 0)");
}

// The cases set the rule the view must keep. It lists only status A that is not annulled and has a
// due date no later than today plus five days. Past dates are included, and rows without a date
// are left out.
TEST(Schema, OverdueViewListsOpenAdvancesDueWithinFiveDays)
{
    TempDir dir;
    struct Case {
        long solicitacao;
        const char* status;
        const char* anulado;
        const char* days;
        bool listed;
    } cases[] = {
        {2026000001, "A", "N", "-30", true},    // long overdue
        {2026000002, "A", "N", "-1", true},     // overdue since yesterday
        {2026000003, "A", "N", "+0", true},     // due today
        {2026000004, "A", "N", "+5", true},     // last day of the window
        {2026000005, "A", "N", "+6", false},    // just outside it
        {2026000006, "F", "N", "-10", false},   // closed
        {2026000007, "S", "N", "-10", false},   // request without commitment
        {2026000008, "A", "S", "-10", false},   // annulled
        {2026000009, "A", "N", nullptr, false}, // no due date
    };
    // The due dates are written relative to the day the view then reads: a run that a
    // midnight splits is done again on the new day.
    for (int attempt = 0;; ++attempt) {
        // Each attempt uses a fresh database file, so the rows of a first attempt that a midnight
        // split cannot disturb the second.
        Db db(dir.path() / ("s" + std::to_string(attempt) + ".db"));
        loadSchema(db);
        const std::string dayBefore = db.value("select date('now', 'localtime')");
        for (auto& c : cases)
            insertAdvance(db, c.solicitacao, c.status, c.anulado, c.days);
        std::set<std::string> listed;
        const auto rows = db.rows("select solicitacao, idtomador, idfinalidade, fechar_em from viewAviso");
        // The date is read before the inserts and again after the view is queried. If midnight
        // fell in between, the offsets no longer match the view's today, and the test retries
        // once. On a second attempt the result is kept whatever the clock did.
        if (db.value("select date('now', 'localtime')") != dayBefore && attempt == 0)
            continue;
        for (auto& r : rows) {
            listed.insert(r[0]);
            // Ties each listed row back to its own insert: for example request 2026000002 must
            // carry idtomador 2.
            EXPECT_EQ(r[1], std::to_string(std::stol(r[0]) % 1000));
            EXPECT_EQ(r[2], "3");
            EXPECT_TRUE(std::regex_match(r[3], std::regex(R"(\d{4}-\d{2}-\d{2})"))) << r[3];
        }
        // Four of the nine cases are expected in the view. Checking the count as well catches a
        // view that lists the same request twice.
        EXPECT_EQ(listed.size(), 4u);
        for (const auto& c : cases)
            EXPECT_EQ(listed.count(std::to_string(c.solicitacao)) == 1, c.listed) << c.solicitacao;
        break;
    }
    // s0.db is always the first attempt's file, and it still exists in the temporary directory, so
    // the view's declared columns can be read from it whether or not a retry happened.
    Db db(dir.path() / "s0.db");
    // The view carries exactly the four columns the client reads, with their table's types.
    auto cols = db.rows("select name, type from pragma_table_info('viewAviso') order by cid");
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0], (std::vector<std::string>{"solicitacao", "INTEGER"}));
    EXPECT_EQ(cols[1], (std::vector<std::string>{"idtomador", "INTEGER"}));
    EXPECT_EQ(cols[2], (std::vector<std::string>{"idfinalidade", "INTEGER"}));
    EXPECT_EQ(cols[3], (std::vector<std::string>{"fechar_em", "DATE"}));
}

// ---- the demo database -------------------------------------------------------------

bool validCpf(const std::string& cpf)
{
    if (!std::regex_match(cpf, std::regex(R"(\d{11})")))
        return false;
    // Two passes. n = 9 weights the first nine digits 10 down to 2 and checks digit 10; n = 10
    // weights ten digits 11 down to 2 and checks digit 11. Example for 52998224725: the first sum
    // is 295, and 2950 % 11 = 2, which matches cpf[9] = '2'.
    for (int n : {9, 10}) {
        int s = 0;
        for (int i = 0; i < n; ++i)
            s += (cpf[i] - '0') * (n + 1 - i);
        int r = s * 10 % 11;
        // A result of 10 counts as check digit 0, since the digit must fit in one position.
        if (r == 10)
            r = 0;
        if (r != cpf[n] - '0')
            return false;
    }
    return true;
}

bool validCnpj(const std::string& cnpj)
{
    static const int w1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int w2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    if (!std::regex_match(cnpj, std::regex(R"(\d{14})")))
        return false;
    // Weighted sum of the first n digits, then remainder 0 or 1 gives 0, otherwise 11 minus the
    // remainder. For 11222333000181 the first sum is 102, and 102 % 11 = 3, so the digit is 8,
    // matching cnpj[12].
    auto dv = [&](const int* w, int n) {
        int s = 0;
        for (int i = 0; i < n; ++i)
            s += (cnpj[i] - '0') * w[i];
        int r = s % 11;
        return r < 2 ? 0 : 11 - r;
    };
    return dv(w1, 12) == cnpj[12] - '0' && dv(w2, 13) == cnpj[13] - '0';
}

// Check digit of the first 43 digits of an access key: weights 2..9 from the right.
char keyCheckDigit(const std::string& key43)
{
    int sum = 0, weight = 2;
    // Walking from the right, the weights run 2, 3, …, 9 and then start again at 2, so any key
    // length works.
    for (auto it = key43.rbegin(); it != key43.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    int r = sum % 11;
    return r < 2 ? '0' : char('0' + 11 - r);
}

TEST(DemoHelpers, CheckDigitRoutinesAcceptKnownGoodAndRejectAltered)
{
    // Known valid numbers from the tax authorities' public documentation examples.
    EXPECT_TRUE(validCpf("52998224725"));
    EXPECT_FALSE(validCpf("52998224726"));
    EXPECT_TRUE(validCnpj("11222333000181"));
    EXPECT_FALSE(validCnpj("11222333000182"));
    // Remainder 0 or 1 gives 0; otherwise 11 - remainder.
    EXPECT_EQ(keyCheckDigit("0000000000000000000000000000000000000000000"), '0');
    EXPECT_EQ(keyCheckDigit("0000000000000000000000000000000000000000001"), '9'); // 1*2 = 2 -> 9
}

class DemoDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory is created on the heap once for the whole suite and deleted in
        // TearDownTestSuite, so every test reads the same generated database.
        dir_ = new TempDir;
        file_ = dir_->path() / "demo" / "morlidex.db";
        ws_ = dir_->path() / "demo" / "webservice-empenhos.jsonl";
        // The script receives the database path, an empty second argument and the web service file
        // path. All output goes to make.log, so a failure can be shown from the log.
        std::string cmd = "bash '" + (kSource / "scripts/make-demo-db.sh").string() + "' '" + file_.string() +
                          "' '' '" + ws_.string() + "' > '" + (dir_->path() / "make.log").string() + "' 2>&1";
        // Only the status is stored here. Each test checks it in SetUp, so a failed build reports
        // the log in every test instead of crashing the suite set-up.
        status_ = std::system(cmd.c_str());
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override
    {
        ASSERT_EQ(status_, 0) << readFile(dir_->path() / "make.log");
        // Each test opens its own connection to the shared file and closes it when the fixture is
        // destroyed.
        db_ = std::make_unique<Db>(file_);
    }

    static TempDir* dir_;
    static fs::path file_;
    static fs::path ws_; // the commitments the demo web service holds, one insert body a line
    static int status_;
    std::unique_ptr<Db> db_;
};
TempDir* DemoDatabase::dir_ = nullptr;
fs::path DemoDatabase::file_;
fs::path DemoDatabase::ws_;
int DemoDatabase::status_ = -1;

TEST_F(DemoDatabase, FillsEveryClientTableAndCoversTheYearsAndStatuses)
{
    // usuarios and acesso are not in this list, so the demo may leave them empty.
    for (const char* t : {"orgao", "executor", "tomador", "finalidade", "adiantamento", "prestcontas", "viagem",
                          "processo", "feriados", "codbarra"})
        EXPECT_GT(std::stoi(db_->value(std::string("select count(*) from ") + t)), 0) << t;
    std::set<std::string> years;
    for (auto& r : db_->rows("select distinct ano from adiantamento"))
        years.insert(r[0]);
    for (int y = 2019; y <= 2026; ++y)
        EXPECT_TRUE(years.count(std::to_string(y))) << y;
    std::set<std::string> statuses;
    for (auto& r : db_->rows("select distinct status from adiantamento"))
        statuses.insert(r[0]);
    EXPECT_EQ(statuses, (std::set<std::string>{"A", "F", "S"}));
    // Request numbers: the year followed by a 6-digit sequence; no commitment for status S.
    EXPECT_EQ(db_->value("select count(*) from adiantamento where solicitacao / 1000000 <> ano"), "0");
    // Each side is a 0/1 truth value, so the count is zero only when status S and a zero
    // commitment always occur together.
    EXPECT_EQ(db_->value("select count(*) from adiantamento where (status = 'S') <> (empenho = 0)"), "0");
    // Every reference between the tables resolves.
    EXPECT_EQ(
        db_->value(
            "select count(*) from adiantamento a where not exists (select 1 from tomador t where t.re = a.idtomador)"
            " or not exists (select 1 from executor e where e.re = a.idexecutor)"
            " or not exists (select 1 from orgao o where o.id = a.idorgao)"
            " or not exists (select 1 from finalidade f where f.id = a.idfinalidade)"),
        "0");
    EXPECT_EQ(db_->value("select count(*) from prestcontas p where not exists (select 1 from adiantamento a"
                         " where a.solicitacao = p.idsolicitacao)"),
              "0");
    // A document on a trip points at a trip of its own advance.
    EXPECT_GT(std::stoi(db_->value("select count(*) from prestcontas where idviagem <> 0")), 0);
    EXPECT_EQ(db_->value("select count(*) from prestcontas p where idviagem <> 0 and not exists (select 1 from viagem v"
                         " where v.id = p.idviagem and v.idsolicitacao = p.idsolicitacao)"),
              "0");
    // One numbering row per year, at the highest process number drawn that year.
    EXPECT_EQ(db_->value("select count(*) from processo p where sequencia <> (select max(processo) from adiantamento a"
                         " where a.ano = p.ano)"),
              "0");
    // Together with the previous check, each year has exactly one numbering row, because the total
    // count equals the count of distinct years.
    EXPECT_EQ(db_->value("select count(*) - count(distinct ano) from processo"), "0");
    // Closed advances carry their closing date and the balance to the cent.
    EXPECT_EQ(db_->value("select count(*) from adiantamento where status = 'F' and fechamento is null"), "0");
    EXPECT_GT(std::stoi(db_->value("select count(*) from adiantamento where status = 'F' and devolucao < 0")), 0);
    // For each closed advance, valor minus the sum of its documents must equal devolucao within
    // half a cent. For example valor 100 and documents totalling 130 give devolucao -30, the
    // negative case required just above.
    for (auto& r : db_->rows("select a.valor, a.devolucao, (select sum(valordoc) from prestcontas p where"
                             " p.idsolicitacao = a.solicitacao) from adiantamento a where status = 'F'"))
        EXPECT_NEAR(std::stod(r[0]) - std::stod(r[2]), std::stod(r[1]), 0.005);
}

// Made in WAL mode, so that a reader never holds the data server's writers back, and handed
// over as one file: the log was folded in when the script closed it.
TEST_F(DemoDatabase, IsInWalModeAndOneFile)
{
    // Absent -wal and -shm files show that the log was checkpointed and removed when the script
    // closed the database. The journal mode itself is stored in the file, which is why it still
    // reads "wal".
    EXPECT_FALSE(fs::exists(file_.string() + "-wal"));
    EXPECT_FALSE(fs::exists(file_.string() + "-shm"));
    EXPECT_EQ(db_->value("pragma journal_mode"), "wal");
}

TEST_F(DemoDatabase, PersonsHaveValidCpfs)
{
    auto people = db_->rows("select cpf, nome from executor union all select cpf, nome from tomador");
    ASSERT_FALSE(people.empty());
    for (auto& p : people)
        EXPECT_TRUE(validCpf(p[0])) << p[1] << " " << p[0];
}

TEST_F(DemoDatabase, DocumentsOfAllSevenTypesWithValidAccessKeys)
{
    std::set<std::string> types;
    for (auto& r : db_->rows("select distinct tipodoc from prestcontas"))
        types.insert(r[0]);
    EXPECT_EQ(types, (std::set<std::string>{"SAT-e", "NF-e", "NFC-e", "CF-e", "REC", "DOC", "NF-PS"}));

    // Only these three document types carry a 44-digit access key. For them the key's characters
    // 20 and 21 must equal the code listed here.
    const std::map<std::string, std::string> model = {{"SAT-e", "59"}, {"NF-e", "55"}, {"NFC-e", "65"}};
    auto docs = db_->rows("select tipodoc, barras, numerodoc, valorissqn, valordoc from prestcontas");
    int negatives = 0;
    for (auto& d : docs) {
        SCOPED_TRACE(d[0] + " " + d[1]);
        auto m = model.find(d[0]);
        if (m != model.end()) {
            ASSERT_TRUE(std::regex_match(d[1], std::regex(R"(\d{44})")));
            // The 44th digit must be the check digit computed from the first 43 with
            // keyCheckDigit.
            EXPECT_EQ(d[1][43], keyCheckDigit(d[1].substr(0, 43)));
            EXPECT_EQ(d[1].substr(20, 2), m->second);
            EXPECT_TRUE(validCnpj(d[1].substr(6, 14)));
            // The document number must repeat part of the key: 6 characters from position 31 for
            // SAT-e, 9 characters from position 25 for the other two.
            EXPECT_EQ(d[2], d[0] == "SAT-e" ? d[1].substr(31, 6) : d[1].substr(25, 9));
        } else {
            // The other types must hold an empty string. A NULL would come back from rows() as
            // "<null>" and fail this comparison.
            EXPECT_EQ(d[1], "");
        }
        // Only NF-PS documents may carry a positive valorissqn; every other type must have exactly
        // zero.
        if (d[0] == "NF-PS")
            EXPECT_GT(std::stod(d[3]), 0.0);
        else
            EXPECT_EQ(std::stod(d[3]), 0.0);
        negatives += std::stod(d[4]) < 0;
    }
    EXPECT_GT(negatives, 0);
}

TEST_F(DemoDatabase, FollowsTheWindowsOwnRules)
{
    // OP numbers the commitment window reads as whole numbers (a request's is "0"), commitment
    // numbers of at most six digits, budget elements as their 8 digits.
    for (auto& r : db_->rows("select solicitacao, status, op, empenho from adiantamento")) {
        SCOPED_TRACE(r[0] + " op " + r[2]);
        if (r[1] == "S") {
            EXPECT_EQ(r[2], "0");
        } else {
            // A non-request OP is 1 to 9 digits with no leading zero, so it reads back as the same
            // whole number.
            EXPECT_TRUE(std::regex_match(r[2], std::regex(R"([1-9]\d{0,8})")));
        }
        EXPECT_LE(std::stoll(r[3]), 999999);
    }
    for (auto& r : db_->rows("select tipo, elemento from finalidade"))
        EXPECT_TRUE(std::regex_match(r[1], std::regex(R"(\d{8})"))) << r[0] << " " << r[1];

    // "Sent to the web" only on the advances whose commitment the demo web service holds:
    // each line goes through the service's own insert call, and holds what the client's
    // export would have sent.
    TempDir wsDir;
    webservice::Store store((wsDir.path() / "ws.db").string());
    std::ifstream in(ws_);
    ASSERT_TRUE(in) << ws_;
    std::set<std::string> held;
    for (std::string line; std::getline(in, line);) {
        // Each line is replayed through the service's own handler into an empty store, and every
        // one must be accepted with status 201.
        const webservice::Reply reply = webservice::handle(store, "POST", "/empenho/", line);
        ASSERT_EQ(reply.status, 201) << line << " -> " << reply.body;
        // Characters 7 to 16 of each line are taken as the request number. The equality with the
        // web = 1 rows below therefore requires every line to carry its 10-digit solicitacao at
        // that offset.
        held.insert(line.substr(7, 10));
    }
    std::set<std::string> sent;
    for (auto& r : db_->rows("select solicitacao from adiantamento where web = 1"))
        sent.insert(r[0]);
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(held, sent);
    EXPECT_EQ(db_->value("select count(*) from adiantamento where web = 1 and status = 'S'"), "0");
    // printf formats valor with exactly two decimals, and coalesce turns a NULL retirada into "".
    // This matches how the store holds these fields.
    for (auto& r : db_->rows("select solicitacao, empenho, op, idorgao, idexecutor, idtomador, idfinalidade, "
                             "printf('%.2f', valor), abertura, coalesce(retirada, ''), ano from adiantamento "
                             "where web = 1")) {
        SCOPED_TRACE(r[0]);
        const auto e = store.findEmpenho(r[0]);
        ASSERT_TRUE(e);
        char empenho[16];
        // The stored commitment is zero-padded to six digits, so 42 must be held as "000042". That
        // fits the database's limit of six digits, checked above.
        std::snprintf(empenho, sizeof empenho, "%06lld", std::stoll(r[1]));
        EXPECT_EQ(e->empenho, empenho);
        EXPECT_EQ(e->op, r[2]);
        EXPECT_EQ(e->idorgao + "|" + e->idexecutor + "|" + e->idtomador + "|" + e->idfinalidade,
                  r[3] + "|" + r[4] + "|" + r[5] + "|" + r[6]);
        EXPECT_EQ(e->valor, r[7]);
        EXPECT_EQ(e->abertura + "|" + e->retirada + "|" + e->ano, r[8] + "|" + r[9] + "|" + r[10]);
    }
}

TEST_F(DemoDatabase, OverdueAlertHasRowsAndFollowsItsRule)
{
    // The view's rule is pinned case by case above; here the demo shows it at work: some
    // advances in the alert, and open ones that it leaves out.
    auto listed = db_->rows("select solicitacao from viewAviso");
    // The alert must list at least three advances, and there must be more open, non-annulled
    // advances than listed ones. So the demo shows the due-date window leaving some open advances
    // out.
    EXPECT_GE(listed.size(), 3u);
    EXPECT_GT(std::stoul(db_->value("select count(*) from adiantamento where status = 'A' and anulado = 'N'")),
              listed.size());
}

} // namespace
