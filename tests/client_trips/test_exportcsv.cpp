// The CSV export without a window: numbers, dates, types, texts made safe for the line
// structure, Windows-1252 with "?" for what it cannot hold, and whole exports from a real
// data server compared byte for byte with the expected files; a missing or unwritable
// target leaves no half-written file.
#include "ExportCSV.h"
#include "TripsFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace exportcsv;
using triptest::Ambiente;

namespace {

// Reads the whole file, or answers "<ausente>" when it cannot be opened, so a file that was never
// written fails a comparison even where the expected content is empty.
QByteArray le(const QString& caminho)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        return "<ausente>";
    return f.readAll();
}

// The files of a folder, sorted.
QStringList arquivos(const QString& pasta)
{
    // Folders and hidden entries are listed too, so a folder standing on a file's name or a
    // leftover hidden temporary file shows up in the comparisons.
    return QDir(pasta).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Trips 5, 7 and 9 of advance 2024000001 in id order; pla_empenho joins commitment "123" with the
// year's last two digits into 12324. Trip 5's value is 100 + 62.5 - 12.5 = 150. Trip 7 has no
// documents and shows "0.00". Accents are dropped, ";" becomes "," and the line break inside the
// place becomes a space.
const QByteArray kViagens =
    "pla_empenho;pla_ida;pla_volta;pla_cidade;pla_locais;pla_motivo;pla_participantes;pla_valor\r\n"
    "12324;2024-03-02;2024-03-01;SAO PAULO, CAMPINAS;SECRETARIA ESTADUAL ANEXO B;REUNIAO;JOAO, ANA;150\r\n"
    "12324;2024-03-10;2024-03-11;SANTOS;PORTO;VISITA;ANA;0.00\r\n"
    "12324;2024-03-20;2024-03-20;JUNDIAI;PREFEITURA;CURSO;EQUIPE;12.5\r\n";
const QByteArray kDespesas5 =
    "des_data;des_tipo;des_numero;des_descricao;des_chave;des_valor\r\n"
    "2024-03-02;NFe;123;POSTO SAO JOSE LTDA;52060433009911002506550120000007800267301615;100\r\n"
    "2024-03-02;NFC-e;77;RESTAURANTE N\xba 1 \x80 ??;;62.5\r\n"
    "2024-03-03;REC;9,A;HOTEL DEVOLUCAO;;-12.5\r\n";
// SAT-e is written as SAT.
const QByteArray kDespesas9 = "des_data;des_tipo;des_numero;des_descricao;des_chave;des_valor\r\n"
                              "2024-03-20;SAT;55;CAFE;;12.5\r\n";

} // namespace

class TestExportCsv : public QObject {
    Q_OBJECT
private slots:
    void numeros_data();
    void numeros();
    void tipos();
    void camposSeguros();
    void codigoDePagina();
    void nomes();
    void exportaTresViagensByteAByte();
    void exportaDeNovoSubstitui();
    void somaDaViagemEmCentavos();
    void pastaAusente();
    void arquivoQueNaoPodeSerGravado();
    void semSelecaoNada();
};

// Each row gives a double and the text numero must give for it.
void TestExportCsv::numeros_data()
{
    QTest::addColumn<double>("valor");
    QTest::addColumn<QString>("texto");
    QTest::newRow("inteiro") << 150.0 << "150";
    QTest::newRow("meio") << 12.5 << "12.5";
    QTest::newRow("negativo") << -3.25 << "-3.25";
    // In double this sum is slightly above 0.3, yet the text must be "0.3".
    QTest::newRow("soma binaria") << 0.1 + 0.2 << "0.3";
    QTest::newRow("milhares") << 1234567.89 << "1234567.89";
    QTest::newRow("zero") << 0.0 << "0";
    // Sums rounded to centavos: no exponent, no tail of nines, no negative zero.
    QTest::newRow("soma que zera") << 0.1 + 0.2 - 0.3 << "0";
    // Adding 0.01 twenty thousand times drifts away from exactly 200; rounding to centavos must
    // still give "200".
    const double vinteMilCentavos = [] {
        double soma = 0;
        for (int i = 0; i < 20000; ++i)
            soma += 0.01;
        return soma;
    }();
    QTest::newRow("20.000 x 0,01") << vinteMilCentavos << "200";
    // -0.004 rounds to a negative zero, which must print without its sign.
    QTest::newRow("zero negativo") << -0.004 << "0";
    QTest::newRow("centavo negativo") << -0.3 + 0.1 + 0.19 << "-0.01";
}

void TestExportCsv::numeros()
{
    QFETCH(double, valor);
    QFETCH(QString, texto);
    QCOMPARE(numero(valor), texto);
}

void TestExportCsv::tipos()
{
    // The hyphen goes from SAT-e, NF-e and CF-e but stays in NFC-e and NF-PS; the other types pass
    // unchanged.
    const QStringList de{"SAT-e", "NF-e", "NFC-e", "CF-e", "REC", "DOC", "NF-PS"};
    const QStringList para{"SAT", "NFe", "NFC-e", "CFe", "REC", "DOC", "NF-PS"};
    for (int i = 0; i < de.size(); ++i)
        QCOMPARE(tipoDocumento(de[i]), para[i]);
}

void TestExportCsv::camposSeguros()
{
    QCOMPARE(campo(QStringLiteral("SANTOS, SP - PORTO")), QStringLiteral("SANTOS, SP - PORTO"));
    // Each ";" becomes "," so a field cannot split the line into more columns.
    QCOMPARE(campo(QStringLiteral("A;B;")), QStringLiteral("A,B,"));
    // CRLF, LF and CR each become a single space: "\r\n" gives one space, not two.
    QCOMPARE(campo(QStringLiteral("L1\r\nL2\nL3\rL4")), QStringLiteral("L1 L2 L3 L4"));
    QCOMPARE(data(QDate(2024, 1, 5)), QStringLiteral("2024-01-05"));
    // An invalid (null) date gives an empty field.
    QCOMPARE(data(QDate()), QString());
}

void TestExportCsv::codigoDePagina()
{
    QCOMPARE(paraWindows1252(QStringLiteral("AÇÃO €º")), QByteArray("A\xc7\xc3O \x80\xba"));
    QCOMPARE(paraWindows1252(QStringLiteral("日本")), QByteArray("??"));
    // The emoji is two UTF-16 code units but becomes one "?".
    QCOMPARE(paraWindows1252(QString::fromUtf8("x\xf0\x9f\x98\x80y")), QByteArray("x?y")); // outside the BMP: one "?"
    // Every line ends in CRLF, the last one included.
    QCOMPARE(conteudo({QStringLiteral("a"), QStringLiteral("b")}), QByteArray("a\r\nb\r\n"));
}

void TestExportCsv::nomes()
{
    // The year keeps only its last two digits: "2024" gives "24"; expenses files carry the trip id
    // after "D".
    QCOMPARE(nomeArquivoViagens(QStringLiteral("123"), QStringLiteral("2024")), QStringLiteral("P-123-24.csv"));
    QCOMPARE(nomeArquivoDespesas(45, QStringLiteral("123"), QStringLiteral("2024")), QStringLiteral("D45-123-24.csv"));
}

void TestExportCsv::exportaTresViagensByteAByte()
{
    Ambiente a;
    a.abreViagens();
    QTemporaryDir pasta;
    const QString p = pasta.path() + u'/';
    QList<int> progresso;
    // The selection holds row positions of qViagem given out of order; the files still follow rows
    // 0, 1, 2, and trip 7 (row 1) gets no expenses file since it has no documents. The callback
    // packs each (done, total) pair into one number.
    const QStringList escritos = exporta(*a.dm, {2, 0, 1}, QStringLiteral("123"), QStringLiteral("2024"), p,
                                         [&](int feito, int total) { progresso << feito * 10 + total; });
    QCOMPARE(escritos, (QStringList{p + "D5-123-24.csv", p + "D9-123-24.csv", p + "P-123-24.csv"}));
    QCOMPARE(arquivos(p), (QStringList{"D5-123-24.csv", "D9-123-24.csv", "P-123-24.csv"}));
    QCOMPARE(le(p + "P-123-24.csv"), kViagens);
    QCOMPARE(le(p + "D5-123-24.csv"), kDespesas5);
    QCOMPARE(le(p + "D9-123-24.csv"), kDespesas9);
    // Progress came as (1,3), (2,3), (3,3) and then (1,1).
    QCOMPARE(progresso, (QList<int>{13, 23, 33, 11}));
    // The trips query stands on the last trip, the documents query holds its documents.
    QCOMPARE(a.dm->qViagem->fieldByName(QStringLiteral("id"))->asInteger(), 9);
    QCOMPARE(a.dm->qPrestContas->recordCount(), 1);
}

void TestExportCsv::exportaDeNovoSubstitui()
{
    Ambiente a;
    a.abreViagens();
    QTemporaryDir pasta;
    const QString p = pasta.path() + u'/';
    // A trips file of an earlier export, longer than the new one, and an expenses file of
    // trip 7 from when it had documents.
    clienttest::writeText(p + "P-123-24.csv", QString(QLatin1Char('x')).repeated(5000));
    clienttest::writeText(p + "D7-123-24.csv", QStringLiteral("antigo"));
    exporta(*a.dm, {1}, QStringLiteral("123"), QStringLiteral("2024"), p);
    QCOMPARE(le(p + "P-123-24.csv"),
             QByteArray("pla_empenho;pla_ida;pla_volta;pla_cidade;pla_locais;pla_motivo;pla_participantes;pla_valor\r\n"
                        "12324;2024-03-10;2024-03-11;SANTOS;PORTO;VISITA;ANA;0.00\r\n"));
    // Trip 7's old expenses file is left as it was even though trip 7 now has no documents.
    QCOMPARE(le(p + "D7-123-24.csv"), QByteArray("antigo"));
    exporta(*a.dm, {0, 1, 2}, QStringLiteral("123"), QStringLiteral("2024"), p);
    // Exporting the same selection twice must give the same bytes.
    exporta(*a.dm, {0, 1, 2}, QStringLiteral("123"), QStringLiteral("2024"), p);
    QCOMPARE(le(p + "P-123-24.csv"), kViagens);
    QCOMPARE(le(p + "D5-123-24.csv"), kDespesas5);
    QCOMPARE(arquivos(p), (QStringList{"D5-123-24.csv", "D7-123-24.csv", "D9-123-24.csv", "P-123-24.csv"}));
}

void TestExportCsv::somaDaViagemEmCentavos()
{
    // A trip whose documents add up to zero: its value is 0, not the binary remainder of
    // 0,10 + 0,20 - 0,30; each document's value as it was typed.
    Ambiente a;
    // Advance 2024000009 has no trips of its own; trip 13 gets three documents adding up to zero
    // in decimal.
    a.servidor.exec(QStringLiteral(
        "INSERT INTO viagem (id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, motorista, "
        "participantes, obs) VALUES (13, 2024000009, '2024-03-04', '2024-03-04', 'ITU', 'FORUM', 'VAN', 'AUDIENCIA', "
        "NULL, 'ANA', NULL);"
        "INSERT INTO prestcontas (id, idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc, "
        "idviagem, valorissqn) VALUES (20, 2024000009, '2024-03-04', '1', 'REC', 'A', '', 0.1, 13, 0), "
        "(21, 2024000009, '2024-03-04', '2', 'REC', 'B', '', 0.2, 13, 0), "
        "(22, 2024000009, '2024-03-04', '3', 'REC', 'ESTORNO', '', -0.3, 13, 0);"));
    a.abreViagens(2024000009);
    QTemporaryDir pasta;
    const QString p = pasta.path() + u'/';
    // Commitment "900" and year "2024" give pla_empenho 90024 and the name P-900-24.csv.
    exporta(*a.dm, {0}, QStringLiteral("900"), QStringLiteral("2024"), p);
    QCOMPARE(le(p + "P-900-24.csv"),
             QByteArray("pla_empenho;pla_ida;pla_volta;pla_cidade;pla_locais;pla_motivo;pla_participantes;pla_valor\r\n"
                        "90024;2024-03-04;2024-03-04;ITU;FORUM;AUDIENCIA;ANA;0\r\n"));
    QCOMPARE(le(p + "D13-900-24.csv"), QByteArray("des_data;des_tipo;des_numero;des_descricao;des_chave;des_valor\r\n"
                                                  "2024-03-04;REC;1;A;;0.1\r\n"
                                                  "2024-03-04;REC;2;B;;0.2\r\n"
                                                  "2024-03-04;REC;3;ESTORNO;;-0.3\r\n"));
}

void TestExportCsv::pastaAusente()
{
    Ambiente a;
    a.abreViagens();
    QTemporaryDir pasta;
    // Neither folder exists and the export does not create them.
    const QString p = pasta.path() + QStringLiteral("/Arquivos/CSV/");
    try {
        exporta(*a.dm, {0}, QStringLiteral("123"), QStringLiteral("2024"), p);
        QFAIL("no error");
    } catch (const ErroCsv& e) {
        // The message names the first file it tried (D5) and the missing folder in native
        // separators, without the trailing slash.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Não foi possível gravar D5-123-24.csv: a pasta %1 não existe. Crie a pasta e exporte "
                                "novamente.")
                     .arg(QDir::toNativeSeparators(pasta.path() + QStringLiteral("/Arquivos/CSV"))));
    }
    // The failure leaves the temporary folder empty: not even the "Arquivos" folder was created.
    QCOMPARE(arquivos(pasta.path()), QStringList{});
}

void TestExportCsv::arquivoQueNaoPodeSerGravado()
{
    // The trips file's name is taken by a folder: the expenses files are complete, the
    // trips file is not there at all, and no temporary file is left behind.
    Ambiente a;
    a.abreViagens();
    QTemporaryDir pasta;
    const QString p = pasta.path() + u'/';
    // The folder on the trips file's name makes only that file fail; the expenses files are
    // written before it.
    QVERIFY(QDir().mkdir(p + "P-123-24.csv"));
    try {
        exporta(*a.dm, {0, 1, 2}, QStringLiteral("123"), QStringLiteral("2024"), p);
        QFAIL("no error");
    } catch (const ErroCsv& e) {
        QVERIFY2(
            QString::fromUtf8(e.what()).startsWith(QStringLiteral("Não foi possível gravar P-123-24.csv. Verifique se "
                                                                  "a pasta")),
            e.what());
    }
    // Only the two expenses files and the blocking folder are there: no temporary file.
    QCOMPARE(arquivos(p), (QStringList{"D5-123-24.csv", "D9-123-24.csv", "P-123-24.csv"}));
    QVERIFY(QFileInfo(p + "P-123-24.csv").isDir());
    QCOMPARE(le(p + "D5-123-24.csv"), kDespesas5);
}

void TestExportCsv::semSelecaoNada()
{
    Ambiente a;
    a.abreViagens();
    QTemporaryDir pasta;
    // An empty selection writes nothing and returns no names.
    QVERIFY(exporta(*a.dm, {}, QStringLiteral("123"), QStringLiteral("2024"), pasta.path() + u'/').isEmpty());
    QCOMPARE(arquivos(pasta.path()), QStringList{});
}

QTEST_GUILESS_MAIN(TestExportCsv)
#include "test_exportcsv.moc"
