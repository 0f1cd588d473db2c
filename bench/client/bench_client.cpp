// Opening qAdiantamento with 5,000 advances (its four register queries open for the
// lookups) and building the grid's model, against the raw read of the same rows through
// the pooler (request, answer and decode only), over a real data server on loopback.
#include "BenchCommon.h"

#include "ClientSettings.h"
#include "DataServer.h"
#include "DataSetModel.h"
#include "Dialogs.h"
#include "HttpService.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QApplication>
#include <QFile>

#include <sqlite3.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace {

constexpr int kAdvances = 5000;
constexpr int kRepeats = 7;
constexpr const char* kKey = "QWERTYUIOPASDFGHJKLZXCVBNMQWERTYUIOPASDF";

void exec(sqlite3* db, const std::string& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        bench::die(std::string("SQL: ") + (err ? err : "?"));
}

void buildDatabase(const std::string& path)
{
    std::ifstream schema(SQLITE_SCHEMA_FILE);
    std::stringstream text;
    text << schema.rdbuf();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        bench::die("cannot create " + path);
    exec(db, text.str());
    exec(db, "begin");
    for (int i = 1; i <= 300; ++i)
        exec(db, "insert into tomador (re, nome, rg, cpf, funcao, ativo) values (" + std::to_string(i) +
                     ", 'SERVIDOR NUMERO " + std::to_string(i) + "', '123', '12345678901', 'ASSISTENTE', 'S')");
    for (int i = 1; i <= 40; ++i)
        exec(db, "insert into executor (re, nome, rg, cpf, funcao, ativo) values (" + std::to_string(i) +
                     ", 'SECRETARIO " + std::to_string(i) + "', '', '12345678901', 'SECRETARIO', 'S')");
    for (int i = 1; i <= 30; ++i)
        exec(db, "insert into orgao (id, orgao) values (" + std::to_string(i) + ", 'SECRETARIA " + std::to_string(i) +
                     "')");
    for (int i = 1; i <= 12; ++i)
        exec(db, "insert into finalidade (tipo, elemento, lei, materiais, prazo, ativo, planilha) values ('TIPO " +
                     std::to_string(i) +
                     "', '3.3.90.30', 'LEI MUNICIPAL 1234/2001 ART. 5', 'MATERIAL DE CONSUMO', 30, 'S', 'N')");
    for (int i = 1; i <= kAdvances; ++i)
        exec(db, "insert into adiantamento values (" + std::to_string(2025000000LL + i) + ", " + std::to_string(i) +
                     ", " + std::to_string(i % 900) + ", " + std::to_string(1 + i % 30) + ", " +
                     std::to_string(1 + i % 40) + ", " + std::to_string(1 + i % 300) + ", " +
                     std::to_string(1 + i % 12) +
                     ", '2025-01-10', '2025-01-12', '2025-03-10', NULL, NULL, 'N', 'A', 2025, '" + std::to_string(i) +
                     "', 0, " + std::to_string(1000 + i) + ".5, 0)");
    exec(db, "commit");
    sqlite3_close(db);
}

void writeFile(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bench::TempDir dir("bench-client");
    const std::string db = (dir.path() / "dados.db").string();
    buildDatabase(db);
    writeFile(dir.path() / "Config_Servidor.ini", "[BancoDados]\nDriver=SQLite\nBD=" + db + "\n");

    srv::HttpService service((dir.path() / "Config_Servidor.ini").string());
    testsupport::startOnLoopback(service, "bench", "b3nch");

    const QString key = QString::fromLatin1(kKey);
    writeFile(dir.path() / "Morlidex.install.ini", std::string("[crypt]\nkey=") + kKey + "\n");
    writeFile(dir.path() / "Config.ini",
              "[servidor]\nip=127.0.0.1\nport=" + std::to_string(service.port()) +
                  "\nuser=" + Crypt(QStringLiteral("C"), QStringLiteral("bench"), key).toStdString() +
                  "\npass=" + Crypt(QStringLiteral("C"), QStringLiteral("b3nch"), key).toStdString() + "\n");
    setProgramFolder(QString::fromStdString(dir.path().string()) + QLatin1Char('/'));

    Dialogs::ScriptedScope dialogs;
    TDM dm;
    for (ClientDataSet* q : {dm.qTomador, dm.qExecutor, dm.qOrgao, dm.qFinalidade})
        q->open();
    if (!dm.Conectado() || !dialogs->entries.isEmpty())
        bench::die("the client did not connect to the data server");
    const long rssBefore = peakRssKb();

    // The client: open the query and let the grid's model show the first screen of rows,
    // every column formatted (lookups resolved, display formats applied).
    DataSetModel* model = dm.dsAdiantamento->model();
    constexpr int kScreenRows = 40;
    std::size_t shown = 0;
    const double client = bench::medianMs(kRepeats, [&] {
        dm.qAdiantamento->open();
        for (int r = 0; r < std::min(kScreenRows, model->rowCount()); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                shown += size_t(model->data(model->index(r, c)).toString().size());
    });
    if (dm.qAdiantamento->recordCount() != kAdvances)
        bench::die("qAdiantamento read " + std::to_string(dm.qAdiantamento->recordCount()) + " rows");
    // Every cell of every row formatted once (a grid scrolled from top to bottom).
    const double allCells = bench::medianMs(3, [&] {
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                shown += size_t(model->data(model->index(r, c)).toString().size());
    });

    // The baseline: the same SQL through the pooler, answer decoded, nothing more.
    transport::PoolerConnection raw;
    raw.setHost("127.0.0.1");
    raw.setPort(service.port());
    raw.setUser("bench");
    raw.setPassword("b3nch");
    wire::Request read;
    read.op = wire::Operation::Read;
    read.sql = dm.qAdiantamento->sql().toStdString();
    std::size_t rows = 0;
    const double baseline = bench::medianMs(kRepeats, [&] {
        const wire::Response r = raw.exchange(read);
        if (!r.ok)
            bench::die(r.error);
        rows = r.data.rows.size();
    });
    if (rows != std::size_t(kAdvances))
        bench::die("the raw read gave " + std::to_string(rows) + " rows");

    std::printf("client: qAdiantamento, %d advances, lookups in 4 open register queries (medians of %d runs)\n",
                kAdvances, kRepeats);
    bench::printHeader("client", "raw pooler read");
    bench::printRow({"open + grid model, first screen", client, baseline, "ms", 3.0, true});
    const double cells = double(kAdvances) * model->columnCount();
    std::printf("every cell of the %d rows formatted once (a grid scrolled to the end): %.2f ms, %.2f us a cell\n",
                kAdvances, allCells, allCells * 1000.0 / cells);
    std::printf("peak memory of the client (ru_maxrss): %ld KiB (%ld KiB before the advances were read)\n", peakRssKb(),
                rssBefore);
    std::printf("(%zu characters shown)\n", shown);
    dm.FecharConsultas();
    return 0;
}
