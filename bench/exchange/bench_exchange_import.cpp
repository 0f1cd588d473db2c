// The import of a received documents file of 1,000 rows into a table of 100,000 documents
// while the expense report's documents grid shows the shared documents query holding them
// all (as it does until a window gives that query another statement), over a real data
// server on loopback. Prints the whole import, the part spent reading the shared query
// again with its grid measured once, and the cost of one row added to the shared query
// with the grid bound (what every row cost when the import wrote there).
#include "BenchClientInstall.h"

#include "DataSetModel.h"
#include "Dialogs.h"
#include "ExchangeFile.h"
#include "Intercambio.h"
#include "UDM.h"
#include "UFramePrestContas.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTableView>

namespace {

constexpr int kDocuments = 100000;
constexpr int kImported = 1000;
constexpr qint64 kAdvance = 2025000001;
void fillDatabase(sqlite3* db)
{
    bench::sqlExec(
        db, "insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade,"
            " abertura, retirada, fechar_em, anulado, status, ano, op, devolucao, valor, web) values (" +
                std::to_string(kAdvance) +
                ", 77, 1, 1, 1, 1, 1, '2025-01-10', '2025-01-12', '2025-03-10', 'N', 'A',"
                " 2025, '1', 0, 5000, 0)");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
                       " valordoc, idviagem, valorissqn) values (?, '2024-05-06', ?, 'NF-e', ?,"
                       " '52060433009911002506550120000007800267301615', ?, 0, 0)",
                       -1, &st, nullptr);
    for (int i = 1; i <= kDocuments; ++i) {
        const std::string numero = std::to_string(100000 + i);
        const std::string razao = "FORNECEDOR DE MATERIAIS NUMERO " + std::to_string(i % 997);
        sqlite3_bind_int64(st, 1, 2024000000LL + i % 5000);
        sqlite3_bind_text(st, 2, numero.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, razao.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 4, 10.0 + i % 1000);
        if (sqlite3_step(st) != SQLITE_DONE)
            bench::die("insert failed");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

exchange::DataSetFile received()
{
    using exchange::DataType;
    exchange::DataSetFile d;
    d.tableName = QStringLiteral("qPrestContas");
    d.columns = {{"id", DataType::Int32, 0, true},     {"idsolicitacao", DataType::Int32},
                 {"datadoc", DataType::Date},          {"numerodoc", DataType::AnsiString, 20},
                 {"tipodoc", DataType::AnsiString, 5}, {"razaosocial", DataType::AnsiString, 100},
                 {"barras", DataType::AnsiString, 44}, {"valordoc", DataType::Double},
                 {"idviagem", DataType::Int32},        {"valorissqn", DataType::Double}};
    for (int i = 1; i <= kImported; ++i)
        d.rows.push_back({qint64(i), kAdvance, QDate(2025, 2, 1 + i % 28), QString::number(900000 + i),
                          QStringLiteral("REC"), QStringLiteral("LOJA RECEBIDA %1").arg(i), QString(), 12.5 + i,
                          qint64(0), 0.0});
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    bench::ClientInstall install("bench-exchange", fillDatabase);
    QDir().mkpath(intercambio::pastaArquivos());
    const QString arquivo = intercambio::pastaArquivos() + QStringLiteral("D-772025.xml");
    exchange::save(received(), arquivo);

    Dialogs::ScriptedScope dialogs;
    TDM dm;
    // The shared documents query with its first statement (the whole table), shown by the
    // expense report's documents grid.
    dm.qPrestContas->open();
    if (dm.qPrestContas->recordCount() != kDocuments)
        bench::die("the shared documents query read " + std::to_string(dm.qPrestContas->recordCount()) + " rows");
    TfraPrestContas frame;
    frame.resize(1200, 500);
    frame.show();
    app.processEvents();

    int resets = 0, fieldSignals = 0;
    // A reading again empties the model first (nothing to measure), then fills it.
    QAbstractItemModel* model = dm.dsPrestContas->model();
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { resets += model->rowCount() > 0; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++fieldSignals; });

    intercambio::TImportacao importacao(dm);
    bool ok = false;
    const double import = bench::msOf([&] { ok = importacao.gravaPrestContas(arquivo); });
    if (!ok || dialogs->texts() != QStringList{QStringLiteral("Operação Realizada!!")})
        bench::die("the import failed: " + dialogs->texts().join(QStringLiteral(" | ")).toStdString());
    if (dm.qPrestContas->recordCount() != kDocuments + kImported)
        bench::die("the shared query shows " + std::to_string(dm.qPrestContas->recordCount()) + " rows");

    const int resetsDuringImport = resets, fieldSignalsDuringImport = fieldSignals;

    // Its part: reading the shared query again, the grid measured once.
    const double reread = bench::medianMs(3, [&] { dm.qPrestContas->refresh(); });

    // One row added to the shared query with the grid bound, as the import once did for
    // every row: append, nine fields, post (the rows are dropped afterwards, never applied).
    const exchange::DataSetFile rows = received();
    const double oneRow = bench::msOf([&] { // once: it takes seconds
        ClientDataSet* q = dm.qPrestContas;
        q->append();
        for (const char* f : {"idsolicitacao", "datadoc", "numerodoc", "tipodoc", "razaosocial", "barras", "valordoc",
                              "idviagem", "valorissqn"})
            q->fieldByName(QString::fromLatin1(f))->setValue(rows.rows[0][rows.indexOf(QString::fromLatin1(f))]);
        q->post();
    });
    dm.qPrestContas->refresh();

    // A file of 85,000 documents (close to the most the 16 MiB limit lets in): the import's
    // progress reports, and the longest stretch between two of them, when a window that
    // shows them could not repaint.
    constexpr int kLong = 85000;
    exchange::DataSetFile big = received();
    big.rows.clear();
    big.columns.removeFirst(); // short rows: without the sender's ids, which the import does not take
    for (int i = 1; i <= kLong; ++i)
        big.rows.push_back({kAdvance, QDate(2025, 2, 1 + i % 28), QString::number(i), QStringLiteral("REC"),
                            QStringLiteral("L"), QString(), 12.5 + i % 100, qint64(0), 0.0});
    const QString grande = intercambio::pastaArquivos() + QStringLiteral("D-782025.xml");
    exchange::save(big, grande);
    const qint64 bytes = QFileInfo(grande).size();
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int reports = 0;
    QString before, longestAfter;
    QStringList stretches; // the steps that ran half a second or more without a report
    importacao.setProgresso([&](const QString& texto) {
        const qint64 now = clock.elapsed();
        if (now - last >= 500)
            stretches << QStringLiteral("%1 ms after \"%2\"").arg(now - last).arg(before);
        if (now - last > longest) {
            longest = now - last;
            longestAfter = before;
        }
        last = now;
        before = texto;
        ++reports;
    });
    dialogs->clear();
    clock.start();
    ok = importacao.gravaPrestContas(grande);
    const qint64 whole = clock.elapsed();
    if (whole - last > longest) {
        longest = whole - last;
        longestAfter = before;
    }
    if (!ok)
        bench::die("the long import failed: " + dialogs->texts().join(QStringLiteral(" | ")).toStdString());

    std::printf("exchange import: %d documents into a table of %d, the documents grid bound to the shared query\n",
                kImported, kDocuments);
    std::printf("  whole import (check, write through its own query, one apply, shared query read again): %.0f ms"
                " (target: a few seconds)\n",
                import);
    std::printf("  the shared query read again alone, its grid measured once (most of the import): %.0f ms\n", reread);
    std::printf("  grid measured during the import: %d time(s) (model filled), %d field signal(s)\n",
                resetsDuringImport, fieldSignalsDuringImport);
    std::printf("  one row added to the shared query with the grid bound (the former way): %.0f ms, so %d rows"
                " there would take about %.0f s\n",
                oneRow, kImported, oneRow * kImported / 1000.0);
    std::printf("long import: %d documents, a file of %lld bytes (limit %lld)\n", kLong, bytes,
                intercambio::kMaxArquivoBytes);
    std::printf("  whole import: %lld ms, %d progress reports; longest stretch without one: %lld ms, after \"%s\"\n",
                whole, reports, longest, qPrintable(longestAfter));
    for (const QString& s : stretches)
        std::printf("  %s\n", qPrintable(s));
    return 0;
}
