// Opening qAdiantamento with 5,000 advances (its four register queries open for the
// lookups) and building the grid's model, against the raw read of the same rows through
// the pooler (request, answer and decode only), over a real data server on loopback.
#include "BenchClientInstall.h"

#include "DataSetModel.h"
#include "Dialogs.h"
#include "UDM.h"

#include <QApplication>
#include <QFile>

#include <algorithm>

#include <sys/resource.h>

namespace {

constexpr int kAdvances = 5000;
constexpr int kRepeats = 7;

void fillDatabase(sqlite3* db)
{
    for (int i = 1; i <= 300; ++i)
        bench::sqlExec(db, "insert into tomador (re, nome, rg, cpf, funcao, ativo) values (" + std::to_string(i) +
                               ", 'SERVIDOR NUMERO " + std::to_string(i) +
                               "', '123', '12345678901', 'ASSISTENTE', 'S')");
    for (int i = 1; i <= 40; ++i)
        bench::sqlExec(db, "insert into executor (re, nome, rg, cpf, funcao, ativo) values (" + std::to_string(i) +
                               ", 'SECRETARIO " + std::to_string(i) + "', '', '12345678901', 'SECRETARIO', 'S')");
    for (int i = 1; i <= 30; ++i)
        bench::sqlExec(db, "insert into orgao (id, orgao) values (" + std::to_string(i) + ", 'SECRETARIA " +
                               std::to_string(i) + "')");
    for (int i = 1; i <= 12; ++i)
        bench::sqlExec(
            db, "insert into finalidade (tipo, elemento, lei, materiais, prazo, ativo, planilha) values ('TIPO " +
                    std::to_string(i) +
                    "', '3.3.90.30', 'LEI MUNICIPAL 1234/2001 ART. 5', 'MATERIAL DE CONSUMO', 30, 'S', 'N')");
    for (int i = 1; i <= kAdvances; ++i)
        bench::sqlExec(db, "insert into adiantamento values (" + std::to_string(2025000000LL + i) + ", " +
                               std::to_string(i) + ", " + std::to_string(i % 900) + ", " + std::to_string(1 + i % 30) +
                               ", " + std::to_string(1 + i % 40) + ", " + std::to_string(1 + i % 300) + ", " +
                               std::to_string(1 + i % 12) +
                               ", '2025-01-10', '2025-01-12', '2025-03-10', NULL, NULL, 'N', 'A', 2025, '" +
                               std::to_string(i) + "', 0, " + std::to_string(1000 + i) + ".5, 0)");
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
    bench::ClientInstall install("bench-client", fillDatabase);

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
    raw.setPort(install.port());
    raw.setUser(bench::ClientInstall::kUser);
    raw.setPassword(bench::ClientInstall::kPassword);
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

    // A single-row read as the windows make them (one advance by its key), one at a time on
    // the client's connection, against the echo on the same connection.
    if (!raw.connect())
        bench::die("the raw connection did not connect: " + raw.lastError());
    constexpr int kOneRowReads = 1000;
    std::vector<double> oneRow, echoes;
    wire::Request echo;
    echo.op = wire::Operation::Echo;
    for (int i = 0; i < kOneRowReads; ++i) {
        const std::string key = std::to_string(2025000001LL + (i * 7919) % kAdvances);
        oneRow.push_back(bench::msOf([&] {
            if (raw.read("select * from adiantamento where solicitacao = :p", {{"p", wire::FieldType::Integer, key}})
                    .rows.size() != 1)
                bench::die("single-row read: no row");
        }));
        echoes.push_back(bench::msOf([&] { raw.exchange(echo); }));
    }
    std::sort(oneRow.begin(), oneRow.end());

    std::printf("client: qAdiantamento, %d advances, lookups in 4 open register queries (medians of %d runs)\n",
                kAdvances, kRepeats);
    bench::printHeader("client", "raw pooler read");
    bench::printRow({"open + grid model, first screen", client, baseline, "ms", 3.0, true});
    const double cells = double(kAdvances) * model->columnCount();
    std::printf("every cell of the %d rows formatted once (a grid scrolled to the end): %.2f ms, %.2f us a cell\n",
                kAdvances, allCells, allCells * 1000.0 / cells);
    std::printf("single-row read on the client's connection, %d reads: p50 %.3f ms, p90 %.3f ms (echo p50 %.3f ms)\n",
                kOneRowReads, bench::median(oneRow), oneRow[oneRow.size() * 9 / 10], bench::median(echoes));
    std::printf("peak memory of the client (ru_maxrss): %ld KiB (%ld KiB before the advances were read)\n", peakRssKb(),
                rssBefore);
    std::printf("(%zu characters shown)\n", shown);
    dm.FecharConsultas();
    return 0;
}
