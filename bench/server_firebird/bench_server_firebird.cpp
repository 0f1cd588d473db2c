// Prints how long the data server takes on Firebird 3: a read of many rows and an apply of
// many inserts over the real HTTP service through the client's own transport (compressed
// messages, answers decoded as they arrive, loopback), next to a
// baseline of the same work done with the bare fbclient API on one attachment; and the
// cost of the connection that every request opens and closes, Firebird against SQLite.
// Needs the Firebird test server (scripts/test-servers/firebird.sh).
//   bench_server_firebird [rows=10000] [repeats=5]
#include "DataServer.h"
#include "FirebirdTestServer.h"
#include "HttpService.h"
#include "PoolerConnection.h"
#include "Wire.h"

#include <ibase.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The read the service and the driver run. The bare baseline prepares the same query with a
// positional ? in place of :pid, so all sides select the same rows in the same order.
constexpr const char* kRead = "select * from prestcontas where idsolicitacao = :pid order by id";

// Average wall time in milliseconds of one call of op. One untimed call comes first, then repeats
// timed calls, and the total is divided by repeats; for example, 5 calls taking 250 ms in all give
// 50 ms. repeats must be positive for the average to mean anything.
double msOf(const std::function<void()>& op, int repeats)
{
    // The untimed first call keeps one-time costs of the first run out of the average.
    op(); // warm-up
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i)
        op();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / repeats;
}

// Prints one row of the table: the label, the service time, the baseline time and their ratio. A
// zero baseline prints x0.00 instead of dividing by zero; 30 ms against 20 ms prints x1.50.
void line(const std::string& what, double service, double baseline)
{
    std::printf("%-40s %12.3f ms | %12.3f ms | x%.2f\n", what.c_str(), service, baseline,
                baseline > 0 ? service / baseline : 0.0);
}

// Any failure ends the whole benchmark with status 1 after naming it on stderr. std::exit runs no
// destructors of local objects.
[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_server_firebird: %s\n", what.c_str());
    std::exit(1);
}

// A Firebird status vector holds an error when its first element is 1 and its second is non-zero.
// fb_interpret advances p through the vector one message at a time, and the messages are joined
// with "; " until none is left.
void check(const ISC_STATUS* st, const char* what)
{
    if (st[0] == 1 && st[1]) {
        char buf[512];
        const ISC_STATUS* p = st;
        std::string msg;
        while (fb_interpret(buf, sizeof buf, &p) > 0)
            msg += std::string(buf) + "; ";
        die(std::string(what) + ": " + msg);
    }
}

// The baseline: the bare fbclient API, one attachment, statements prepared once, values
// bound and fetched in the database's native types.
class RawFirebird {
public:
    // Builds a database parameter buffer: a version byte, then tag, one length byte and value for
    // the user, the password and the UTF8 character set. Because the length fits in one char, each
    // value must be shorter than 256 bytes.
    RawFirebird(const std::string& target, const std::string& user, const std::string& password)
    {
        std::string dpb(1, char(isc_dpb_version1));
        auto add = [&](char tag, const std::string& v) {
            dpb += tag;
            dpb += char(v.size());
            dpb += v;
        };
        add(isc_dpb_user_name, user);
        add(isc_dpb_password, password);
        add(isc_dpb_lc_ctype, "UTF8");
        // db_ is zero before this call, and the attach fills it. Every later call of this object
        // works on this one attachment.
        isc_attach_database(st_, 0, target.c_str(), &db_, short(dpb.size()), dpb.data());
        check(st_, "attach");
    }
    // Detaching in the destructor makes each object one attachment for its lifetime. That is why
    // the short-lived objects in main measure attach plus detach.
    ~RawFirebird() { isc_detach_database(st_, &db_); }

    isc_tr_handle begin()
    {
        // Read-write, read committed with record versions, waiting on lock conflicts. Both the
        // reads and the inserts of the baseline use these settings.
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_wait};
        isc_tr_handle tr = 0;
        isc_start_transaction(st_, &tr, 1, &db_, sizeof tpb, tpb);
        check(st_, "start");
        return tr;
    }
    // The handle is passed by reference so the API can update it, and insertMany can begin the
    // next transaction in the same variable.
    void commit(isc_tr_handle& tr)
    {
        isc_commit_transaction(st_, &tr);
        check(st_, "commit");
    }

    // Reads every row of the documents of one advance into strings and numbers, as an
    // answer needs them; returns the row count.
    std::size_t readAll(std::int64_t idsolicitacao)
    {
        isc_tr_handle tr = begin();
        isc_stmt_handle h = 0;
        isc_dsql_allocate_statement(st_, &db_, &h);
        // The output descriptor has room for 16 columns. Prepare fills sqld with the real column
        // count and each column's type and length.
        XSQLDA* out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(16)));
        out->version = SQLDA_VERSION1;
        out->sqln = 16;
        isc_dsql_prepare(st_, &tr, &h, 0, "select * from prestcontas where idsolicitacao = ? order by id", 3, out);
        check(st_, "prepare");
        XSQLDA* in = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1)));
        in->version = SQLDA_VERSION1;
        in->sqln = 1;
        // The parameter is described, then its type is overridden to a nullable 64-bit integer
        // that points at the argument, so the id is bound natively. Nullable means sqlind is read,
        // and nullInd 0 sends a value, not NULL.
        isc_dsql_describe_bind(st_, &h, 1, in);
        short nullInd = 0;
        in->sqlvar[0].sqltype = SQL_INT64 + 1;
        in->sqlvar[0].sqllen = 8;
        in->sqlvar[0].sqlscale = 0;
        in->sqlvar[0].sqldata = reinterpret_cast<char*>(&idsolicitacao);
        in->sqlvar[0].sqlind = &nullInd;
        // One buffer per column, two bytes longer than sqllen so that a VARCHAR's length prefix
        // fits. Each column gets its own indicator.
        std::vector<std::vector<char>> bufs(out->sqld);
        std::vector<short> ind(out->sqld);
        for (int i = 0; i < out->sqld; ++i) {
            bufs[i].resize(out->sqlvar[i].sqllen + 2);
            out->sqlvar[i].sqldata = bufs[i].data();
            out->sqlvar[i].sqlind = &ind[i];
        }
        isc_dsql_execute(st_, &tr, &h, 1, in);
        check(st_, "execute");
        std::size_t rows = 0;
        std::vector<std::string> texts(out->sqld);
        // Fetch answers 0 for each row and a non-zero value, 100, once the cursor is exhausted.
        while (isc_dsql_fetch(st_, &h, 1, out) == 0) {
            for (int i = 0; i < out->sqld; ++i) {
                const XSQLVAR& v = out->sqlvar[i];
                // An odd sqltype marks a nullable column, and a negative indicator means NULL,
                // which is skipped. Only VARCHAR and DATE values become strings; other types stay
                // in their native buffers.
                if ((v.sqltype & 1) && ind[i] < 0)
                    continue;
                if ((v.sqltype & ~1) == SQL_VARYING) {
                    unsigned short len;
                    // A VARCHAR arrives as a two-byte length followed by the bytes. memcpy reads
                    // the length without assuming alignment.
                    std::memcpy(&len, v.sqldata, 2);
                    texts[i].assign(v.sqldata + 2, len);
                } else if ((v.sqltype & ~1) == SQL_TYPE_DATE) {
                    std::tm t{};
                    // The date is decoded into a struct tm and formatted as, for example,
                    // 2024-05-17; those 10 characters fit in 16.
                    isc_decode_sql_date(reinterpret_cast<ISC_DATE*>(v.sqldata), &t);
                    char b[16];
                    std::strftime(b, sizeof b, "%Y-%m-%d", &t);
                    texts[i] = b;
                }
            }
            ++rows;
        }
        isc_dsql_free_statement(st_, &h, DSQL_drop);
        commit(tr);
        std::free(in);
        std::free(out);
        return rows;
    }

    // Inserts n documents with one prepared statement, committing every 100 as the pooler does.
    void insertMany(int n)
    {
        isc_tr_handle tr = begin();
        isc_stmt_handle h = 0;
        isc_dsql_allocate_statement(st_, &db_, &h);
        // No output descriptor is passed, since an insert returns no columns.
        isc_dsql_prepare(st_, &tr, &h, 0,
                         "insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
                         " valordoc, idviagem, valorissqn) values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         3, nullptr);
        check(st_, "prepare insert");
        XSQLDA* in = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(9)));
        in->version = SQLDA_VERSION1;
        in->sqln = 9;
        isc_dsql_describe_bind(st_, &h, 1, in);
        // The bound values live in these locals, and sqldata points at them. Changing valor before
        // each execute changes the inserted value without binding again.
        std::int64_t sol = 2024000002, viagem = 0;
        double valor = 0, iss = 0;
        ISC_DATE date;
        std::tm t{};
        // tm_year counts from 1900 and tm_mon from 0, so 124, 4 and 17 give 2024-05-17, the date
        // documentRecord sends.
        t.tm_year = 124;
        t.tm_mon = 4;
        t.tm_mday = 17;
        isc_encode_sql_date(&t, &date);
        // texts[0] holds numerodoc, which changes on every row; the other three hold fixed text.
        std::vector<std::vector<char>> texts(4);
        short ind = 0;
        // Writes a VARYING value as a two-byte length plus the bytes; "NF-e" gives a 6-byte buffer
        // holding length 4. Resizing b may move its data, so sqldata is set again on every call.
        auto setText = [&](int i, std::vector<char>& b, const std::string& s) {
            b.resize(s.size() + 2);
            const unsigned short len = s.size();
            std::memcpy(b.data(), &len, 2);
            std::memcpy(b.data() + 2, s.data(), s.size());
            in->sqlvar[i].sqltype = SQL_VARYING + 1;
            in->sqlvar[i].sqllen = short(s.size());
            in->sqlvar[i].sqldata = b.data();
        };
        // All nine parameters share one indicator that stays 0, so none is sent as NULL.
        for (int i = 0; i < 9; ++i)
            in->sqlvar[i].sqlind = &ind;
        in->sqlvar[0].sqltype = SQL_INT64 + 1;
        in->sqlvar[0].sqllen = 8;
        in->sqlvar[0].sqldata = reinterpret_cast<char*>(&sol);
        in->sqlvar[1].sqltype = SQL_TYPE_DATE + 1;
        in->sqlvar[1].sqldata = reinterpret_cast<char*>(&date);
        setText(3, texts[1], "NF-e");
        setText(4, texts[2], "COMERCIAL DE ALIMENTOS SANTA LUZIA LTDA");
        setText(5, texts[3], "35240512345678000190550010000012341000012345");
        in->sqlvar[6].sqltype = SQL_DOUBLE + 1;
        in->sqlvar[6].sqldata = reinterpret_cast<char*>(&valor);
        in->sqlvar[7].sqltype = SQL_INT64 + 1;
        in->sqlvar[7].sqllen = 8;
        in->sqlvar[7].sqlscale = 0;
        in->sqlvar[7].sqldata = reinterpret_cast<char*>(&viagem);
        in->sqlvar[8].sqltype = SQL_DOUBLE + 1;
        in->sqlvar[8].sqldata = reinterpret_cast<char*>(&iss);
        // Each row changes only numerodoc and valor; row 7, for example, is NF7 with 130.45.
        for (int i = 0; i < n; ++i) {
            setText(2, texts[0], "NF" + std::to_string(i));
            valor = 123.45 + i;
            isc_dsql_execute(st_, &tr, &h, 1, in);
            check(st_, "insert");
            // Commits every 100 rows and begins a fresh transaction. With n of 250, commits follow
            // rows 100 and 200, and the final commit takes the last 50.
            if ((i + 1) % 100 == 0) {
                commit(tr);
                tr = begin();
            }
        }
        commit(tr);
        isc_dsql_free_statement(st_, &h, DSQL_drop);
        std::free(in);
    }

private:
    // One status vector shared by every call, read by check right after each one.
    ISC_STATUS_ARRAY st_{};
    isc_db_handle db_ = 0;
};

// The change the service's apply receives for document i. It has the same columns and values that
// insertMany binds, so both sides insert the same rows.
wire::ChangeRecord documentRecord(int i)
{
    wire::ChangeRecord rec;
    rec.kind = wire::ChangeKind::Insert;
    rec.values = {{"idsolicitacao", std::int64_t{2024000002}},
                  {"datadoc", std::string("2024-05-17")},
                  {"numerodoc", std::string("NF") + std::to_string(i)},
                  {"tipodoc", std::string("NF-e")},
                  {"razaosocial", std::string("COMERCIAL DE ALIMENTOS SANTA LUZIA LTDA")},
                  {"barras", std::string("35240512345678000190550010000012341000012345")},
                  {"valordoc", 123.45 + i},
                  {"idviagem", std::int64_t{0}},
                  {"valorissqn", 0.0}};
    return rec;
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults are 10000 rows and 5 repeats. atoi turns text that is not a number into 0.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    try {
        const fbtest::Server server = fbtest::Server::fromEnvironment();
        fbtest::ScratchDatabase db(server, "bench", fbtest::readText(FB_SCHEMA_FILE));
        // A Firebird connection string of the form host/port:path.
        const std::string target = server.host + "/" + server.port + ":" + db.path();

        // The rows to read: documents of one advance, loaded with the bare API.
        RawFirebird raw(target, server.user, server.password);
        {
            // The rows to read use idsolicitacao 2024000001, while the timed inserts use
            // 2024000002, so applied rows never join the rows being read.
            auto c = srv::openFirebirdConnection(db.params());
            c->begin();
            for (int i = 0; i < rows; ++i)
                c->executePositional("insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial,"
                                     " barras, valordoc, idviagem, valorissqn) values (2024000001, '2024-05-17', ?,"
                                     " 'NF-e', 'COMERCIAL DE ALIMENTOS SANTA LUZIA LTDA',"
                                     " '35240512345678000190550010000012341000012345', ?, 0, 0)",
                                     {{std::string("NF") + std::to_string(i), wire::FieldType::Text, 20},
                                      {10.5 + i, wire::FieldType::Float, 0}},
                                     {});
            c->commit();
        }

        const testsupport::TempFolder folder("bench-servidor-fb");
        const fs::path& dir = folder.path();
        const fs::path settings = dir / "Config_Servidor.ini";
        {
            std::ofstream f(settings);
            f << "[BancoDados]\nDriver=FB\nServerBD=" << server.host << "\nPortaBD=" << server.port
              << "\nBD=" << db.path() << "\nUsuarioBD=" << server.user << "\nSenhaBD=" << server.password << "\n";
        }
        // The settings file holds the database password, so only its owner may read or write it.
        fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);

        srv::HttpService service(settings.string());
        testsupport::startOnLoopback(service, "bench", "bench");
        transport::PoolerConnection client;
        client.setHost("127.0.0.1");
        client.setPort(service.port());
        client.setUser("bench");
        client.setPassword("bench");
        client.setReadTimeoutMs(120000);
        if (!client.connect())
            die("cannot connect to the data server: " + client.lastError());
        std::size_t answerRows = 0;
        // Fails the benchmark on any error answer. It keeps the row count of the last answer for
        // the check after the reads.
        auto call = [&](const wire::Request& req) {
            const wire::Response answer = client.exchange(req);
            if (!answer.ok)
                die("server error: " + answer.error);
            answerRows = answer.data.rows.size();
        };

        std::printf("data server on Firebird 3: %d rows of prestcontas, %d repeats, database %s\n", rows, repeats,
                    target.c_str());
        std::printf("%-40s %15s | %15s |\n", "", "HTTP service", "bare fbclient");

        wire::Request read;
        read.op = wire::Operation::Read;
        read.sql = kRead;
        read.params = {{"pid", wire::FieldType::Integer, "2024000001"}};
        std::size_t rawRows = 0, freshRows = 0;
        const double readService = msOf([&] { call(read); }, repeats);
        const double readRaw = msOf([&] { rawRows = raw.readAll(2024000001); }, repeats);
        // The fair baseline: the bare API attaching for the read and detaching after it, as
        // every request of the service must (nothing is kept between requests).
        const double readRawFresh = msOf(
            [&] {
                // A new attachment on every call, so this baseline does the attach, read and
                // detach that each service request does.
                RawFirebird own(target, server.user, server.password);
                freshRows = own.readAll(2024000001);
            },
            repeats);
        // All three reads must return exactly rows rows; otherwise the times would compare
        // different work.
        if (answerRows != std::size_t(rows) || rawRows != std::size_t(rows) || freshRows != std::size_t(rows))
            die("the reads did not return every row");
        line("read of " + std::to_string(rows) + " rows, attach per read", readService, readRawFresh);
        // The target is judged against the attach-per-read baseline, not the held attachment.
        std::printf("%-40s target <= 1.50x: %s\n", "", readService <= 1.5 * readRawFresh ? "met" : "NOT met");
        line("  against bare on a held attachment", readService, readRaw);

        // Where the service's time goes: the attachment alone, the driver with a connection of
        // its own (what a request does without HTTP, JSON and gzip) and on a held one.
        const int attaches = 20;
        // Constructing and destroying the object measures one attach plus detach, averaged over 20
        // calls.
        const double attachRaw = msOf([&] { RawFirebird own(target, server.user, server.password); }, attaches);
        // The returned connection is discarded at once, so only opening it and dropping it are
        // timed.
        const double attachDriver = msOf([&] { srv::openFirebirdConnection(db.params()); }, attaches);
        line("  attach + detach, driver vs bare", attachDriver, attachRaw);
        const double readDriverFresh = msOf(
            [&] {
                auto own = srv::openFirebirdConnection(db.params());
                own->read(kRead, read.params, {});
            },
            repeats);
        line("  driver: connect + read + close", readDriverFresh, readRawFresh);
        auto direct = srv::openFirebirdConnection(db.params());
        const double readDriver = msOf([&] { direct->read(kRead, read.params, {}); }, repeats);
        line("  driver on a held connection", readDriver, readRaw);

        wire::Request apply;
        apply.op = wire::Operation::Apply;
        apply.changes.table = "prestcontas";
        for (int i = 0; i < rows; ++i)
            apply.changes.records.push_back(documentRecord(i));
        // Apply repeats are half the read repeats, at least one: 5 gives 2 timed runs after the
        // warm-up. Each run inserts another rows rows, so the table grows on both sides.
        const int applyRepeats = std::max(1, repeats / 2);
        const double applyService = msOf([&] { call(apply); }, applyRepeats);
        const double applyRaw = msOf([&] { raw.insertMany(rows); }, applyRepeats);
        line("apply of " + std::to_string(rows) + " inserts (commit per 100)", applyService, applyRaw);
        // The HTTP service stops here; the timings that follow use connections opened directly.
        service.stop();

        // Every request opens and closes its own connection.
        const int opens = 50;
        const double openFb = msOf([&] { srv::openConnection(db.params()); }, opens);
        const fs::path lite = dir / "dados.db";
        {
            sqlite3* h = nullptr;
            sqlite3_open(lite.c_str(), &h);
            // WAL journal mode is set before the schema is built.
            sqlite3_exec(h, "pragma journal_mode = wal", nullptr, nullptr, nullptr); // as the scripts make them
            sqlite3_exec(h, fbtest::readText(SQLITE_SCHEMA_FILE).c_str(), nullptr, nullptr, nullptr);
            sqlite3_close(h);
        }
        // Parameters for the SQLite file built above, used for both the open timings and the held
        // connection.
        const srv::ConnectionParams liteParams{{"DriverID=SQLite", "Database=" + lite.string()}};
        const double openLite = msOf([&] { srv::openConnection(liteParams); }, opens);
        std::printf("%-40s %12.3f ms (Firebird) | %12.3f ms (SQLite) | x%.1f\n", "open+close of a connection", openFb,
                    openLite, openLite > 0 ? openFb / openLite : 0.0);
        // For scale: the read of one row on a connection that is already open.
        auto liteConn = srv::openConnection(liteParams);
        // A single-row read by id 7 on connections already open, which sets the open cost against
        // ordinary query work.
        const std::vector<wire::Param> id7{{"id", wire::FieldType::Integer, "7"}};
        const double oneFb = msOf([&] { direct->read("select * from prestcontas where id = :id", id7, {}); }, opens);
        const double oneLite =
            msOf([&] { liteConn->read("select * from prestcontas where id = :id", id7, {}); }, opens);
        std::printf("%-40s %12.3f ms (Firebird) | %12.3f ms (SQLite) | x%.1f\n", "read of 1 row, connection open",
                    oneFb, oneLite, oneLite > 0 ? oneFb / oneLite : 0.0);
        // The error_code overload reports a failed removal in ec instead of throwing.
        std::error_code ec;
        fs::remove_all(dir, ec);
    } catch (const std::exception& e) {
        die(e.what());
    }
    return 0;
}
