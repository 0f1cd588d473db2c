/*
 * Tests the exchange file module end to end: toXml must yield an exact byte layout, save then load
 * must keep every column attribute and value, and load must read an older layout's fixture through
 * the typed accessors. Column lookup, parse, load and save must each throw ExchangeError with a
 * specific reason, file name and Problem. Fixtures come from the EXCHANGE_FIXTURES directory, and
 * the save tests write into a QTemporaryDir so each run starts with no files. The error tests
 * check reason and message separately, since message puts the file name and the kind of failure
 * (refused, unreadable, unwritable) before the reason.
 */
#include "ExchangeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace exchange;

namespace {

// Joins the fixture directory macro with a bare file name; the macro has to be a string literal
// for the concatenation with "/" inside QStringLiteral to compile.
QString fixture(const char* name)
{
    return QStringLiteral(EXCHANGE_FIXTURES "/") + QLatin1String(name);
}

// A documents data set as the export writes it.
DataSetFile documents()
{
    DataSetFile d;
    d.tableName = QStringLiteral("qPrestContas");
    // Each brace gives name, type, then size and the auto-increment flag; only id sets that flag,
    // and the round-trip test compares all four fields back.
    d.columns = {{"id", DataType::Int32, 0, true},
                 {"idsolicitacao", DataType::Int32},
                 {"datadoc", DataType::Date},
                 {"numerodoc", DataType::AnsiString, 20},
                 {"razaosocial", DataType::AnsiString, 100},
                 {"valordoc", DataType::Double},
                 {"local", DataType::Memo},
                 {"registro", DataType::DateTime}};
    // The first row packs quotes, ampersand, angle brackets, non-ASCII letters, CR LF, a tab,
    // doubled and trailing blanks and milliseconds; the second mixes nulls (invalid QVariant) with
    // an empty string so the round trip can tell the two apart.
    d.rows = {
        {qint64(1), qint64(2021001234), QDate(2021, 3, 15), QStringLiteral("000123"),
         QStringLiteral("PADARIA \"SÃO JOSÉ\" & FILHOS <LTDA>"), 0.1,
         QStringLiteral("linha 1\r\nlinha 2\ttab  dois brancos "), QDateTime(QDate(2021, 3, 15), QTime(8, 30, 1, 250))},
        {qint64(2), qint64(2021001234), QVariant(), QVariant(), QStringLiteral(""), -1234567.89, QVariant(),
         QVariant()},
    };
    return d;
}

} // namespace

// The expected bytes pin the writer's rules: SourceName repeats Name, Size appears only when given
// and AutoInc only when set, dates are yyyymmdd, 0.0 is written as "0", "&" becomes "&amp;", null
// values are left out of Original instead of written empty, RowID counts from 0 and the text ends
// with one newline.
TEST(ExchangeFile, WritesTheStorageLayout)
{
    DataSetFile d;
    d.tableName = QStringLiteral("qViagem");
    d.columns = {{"id", DataType::Int32, 0, true},
                 {"cidades", DataType::AnsiString, 200},
                 {"dtsaida", DataType::Date},
                 {"valor", DataType::Double}};
    d.rows = {{qint64(3), QStringLiteral("A & B"), QDate(2021, 1, 2), 1500.5},
              {qint64(4), QVariant(), QVariant(), 0.0}};
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<FDBS Version=\"15\"><Manager><TableList><Table Name=\"qViagem\"><ColumnList>"
        "<Column Name=\"id\" SourceName=\"id\" DataType=\"Int32\" Searchable=\"True\" AllowNull=\"True\" Base=\"True\" "
        "AutoInc=\"True\"/>"
        "<Column Name=\"cidades\" SourceName=\"cidades\" DataType=\"AnsiString\" Size=\"200\" Searchable=\"True\" "
        "AllowNull=\"True\" Base=\"True\"/>"
        "<Column Name=\"dtsaida\" SourceName=\"dtsaida\" DataType=\"Date\" Searchable=\"True\" AllowNull=\"True\" "
        "Base=\"True\"/>"
        "<Column Name=\"valor\" SourceName=\"valor\" DataType=\"Double\" Searchable=\"True\" AllowNull=\"True\" "
        "Base=\"True\"/>"
        "</ColumnList><ConstraintList/><ViewList/><RowList>"
        "<Row RowID=\"0\"><Original id=\"3\" cidades=\"A &amp; B\" dtsaida=\"20210102\" valor=\"1500.5\"/></Row>"
        "<Row RowID=\"1\"><Original id=\"4\" valor=\"0\"/></Row>"
        "</RowList></Table></TableList><RelationList/><UpdatesJournal><Saved/></UpdatesJournal></Manager></FDBS>\n";
    EXPECT_EQ(toXml(d), expected);
}

TEST(ExchangeFile, SaveAndLoadKeepEveryValue)
{
    QTemporaryDir dir;
    // Only the bare name is expected back in fileName, not the temporary directory part of the
    // path.
    const QString path = dir.filePath("D-12342021.xml");
    const DataSetFile d = documents();
    save(d, path);
    const DataSetFile back = load(path);
    EXPECT_EQ(back.fileName, "D-12342021.xml");
    EXPECT_EQ(back.tableName, "qPrestContas");
    ASSERT_EQ(back.columns.size(), d.columns.size());
    for (int i = 0; i < d.columns.size(); ++i) {
        EXPECT_EQ(back.columns[i].name, d.columns[i].name);
        EXPECT_EQ(back.columns[i].type, d.columns[i].type);
        EXPECT_EQ(back.columns[i].size, d.columns[i].size);
        EXPECT_EQ(back.columns[i].autoInc, d.columns[i].autoInc);
    }
    // Cell indices follow the column order of documents(): 2 is datadoc, 3 numerodoc, 4
    // razaosocial, 5 valordoc, 6 local, 7 registro.
    ASSERT_EQ(back.rowCount(), 2);
    EXPECT_EQ(back.rows[0][0], QVariant(qint64(1)));
    EXPECT_EQ(back.rows[0][1], QVariant(qint64(2021001234)));
    EXPECT_EQ(back.rows[0][2].toDate(), QDate(2021, 3, 15));
    EXPECT_EQ(back.rows[0][4].toString(), QStringLiteral("PADARIA \"SÃO JOSÉ\" & FILHOS <LTDA>"));
    // The comparison is exact, so the writer must emit enough digits for 0.1 and -1234567.89 to
    // read back as the same doubles.
    EXPECT_EQ(back.rows[0][5].toDouble(), 0.1);
    // Line breaks, tabs and blanks inside an attribute survive (written as character references).
    EXPECT_EQ(back.rows[0][6].toString(), "linha 1\r\nlinha 2\ttab  dois brancos ");
    EXPECT_EQ(back.rows[0][7].toDateTime(), QDateTime(QDate(2021, 3, 15), QTime(8, 30, 1, 250)));
    EXPECT_EQ(back.rows[1][5].toDouble(), -1234567.89);
    // Nulls stay null; an empty text stays an empty text.
    EXPECT_FALSE(back.rows[1][2].isValid());
    EXPECT_FALSE(back.rows[1][3].isValid());
    // QVariant(QString()) is a valid variant, so the empty razaosocial of row 2 must come back as
    // a string and not as an invalid QVariant like the nulls around it.
    EXPECT_EQ(back.rows[1][4], QVariant(QString()));
    EXPECT_FALSE(back.rows[1][7].isValid());
}

TEST(ExchangeFile, ReadsTheOlderInstallationsLayout)
{
    // The fixture is expected to give 8 columns, an auto-increment first column and a WideString
    // in column 4, a type documents() never writes.
    const DataSetFile d = load(fixture("older-layout.xml"));
    ASSERT_EQ(d.columns.size(), 8);
    EXPECT_TRUE(d.columns[0].autoInc);
    EXPECT_EQ(d.columns[4].type, DataType::WideString);
    // The deleted row is left out; a modified row reads its current values.
    ASSERT_EQ(d.rowCount(), 3);
    // column returns an index, matched without regard to case and checked against the requested
    // Kind; text, real, date and integer then read a cell by row and that index.
    const int numero = d.column("NUMERODOC", Kind::Text); // names without regard to case
    const int data = d.column("datadoc", Kind::Date);
    const int valor = d.column("valordoc", Kind::Float);
    const int obs = d.column("obs", Kind::Text);
    EXPECT_EQ(d.text(0, d.column("razaosocial", Kind::Text)), QStringLiteral("PADARIA SÃO JOSÉ & FILHOS"));
    EXPECT_EQ(d.text(0, obs), "linha 1\r\nlinha 2");
    EXPECT_EQ(d.real(0, valor), -12.5);
    EXPECT_EQ(d.date(0, d.column("registro", Kind::Date)), QDate(2021, 3, 15));
    EXPECT_EQ(d.text(1, numero), "NEW");
    EXPECT_EQ(d.date(1, data), QDate(2021, 3, 17));
    EXPECT_EQ(d.real(1, valor), 1500.75);
    // Absent and empty values read as the older installations read them: 0, "" and no date.
    EXPECT_EQ(d.integer(2, 0), 0);
    EXPECT_EQ(d.integer(2, d.column("idsolicitacao", Kind::Integer)), 2021001234);
    EXPECT_EQ(d.text(2, numero), "");
    EXPECT_EQ(d.real(2, valor), 0.0);
    EXPECT_FALSE(d.date(2, data).isValid());
    EXPECT_EQ(d.text(2, obs), "");
}

TEST(ExchangeFile, ColumnsAreTakenByNameAndKind)
{
    const DataSetFile d = load(fixture("older-layout.xml"));
    // An integer column gives a float too; nothing else crosses kinds.
    EXPECT_EQ(d.column("id", Kind::Float), 0);
    struct Case {
        const char* column;
        Kind kind;
        const char* message;
    } cases[] = {
        {"valorissqn", Kind::Float,
         "O arquivo de intercâmbio \"older-layout.xml\" foi recusado: falta a coluna \"valorissqn\"."},
        {"numerodoc", Kind::Integer,
         "O arquivo de intercâmbio \"older-layout.xml\" foi recusado: a coluna \"numerodoc\" é do tipo AnsiString, e "
         "não número inteiro."},
        {"valordoc", Kind::Integer,
         "O arquivo de intercâmbio \"older-layout.xml\" foi recusado: a coluna \"valordoc\" é do tipo Double, e não "
         "número inteiro."},
        {"id", Kind::Text,
         "O arquivo de intercâmbio \"older-layout.xml\" foi recusado: a coluna \"id\" é do tipo Int32, e não texto."},
        {"numerodoc", Kind::Date,
         "O arquivo de intercâmbio \"older-layout.xml\" foi recusado: a coluna \"numerodoc\" é do tipo AnsiString, e "
         "não data."},
    };
    for (const auto& c : cases) {
        try {
            d.column(c.column, c.kind);
            ADD_FAILURE() << c.column << " was accepted";
        } catch (const ExchangeError& e) {
            // message carries the full sentence with the quoted file name, while fileName gives
            // only the bare name.
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
            EXPECT_EQ(e.fileName(), "older-layout.xml");
        }
    }
}

TEST(ExchangeFile, HostileOrBrokenFilesAreRefusedWithTheirReason)
{
    const QByteArray head =
        "<?xml version=\"1.0\"?><FDBS><Manager><TableList><Table Name=\"t\"><ColumnList>"
        "<Column Name=\"id\" DataType=\"Int32\"/><Column Name=\"nome\" DataType=\"AnsiString\" Size=\"10\"/>"
        "<Column Name=\"d\" DataType=\"Date\"/><Column Name=\"v\" DataType=\"Double\"/>"
        "<Column Name=\"b\" DataType=\"Blob\"/></ColumnList><RowList>";
    const QByteArray tail = "</RowList></Table></TableList></Manager></FDBS>";
    const auto rows = [&](const char* r) { return head + r + tail; };
    const QByteArray good = rows("<Row><Original id=\"1\" nome=\"ok\"/></Row>");
    ASSERT_EQ(parse(good, "x.xml").rowCount(), 1); // the frame below is sound

    // Empty and blank-only input give the same reason; any DOCTYPE is refused before entities
    // could expand; "linha" numbers count rows from 1 although RowID counts from 0, so 2147483648,
    // one past the Int32 maximum, fails on row 2; "1,5" and "nan" are refused for Double; "ID"
    // clashes with "id" because names match across case.
    struct Case {
        const char* label;
        QByteArray xml;
        const char* reason; // start of the reason
    } cases[] = {
        {"empty", "", "o arquivo está vazio"},
        {"blanks only", " \r\n", "o arquivo está vazio"},
        {"a comment only", "<!-- nada -->", "o XML termina antes do fim"},
        {"not xml", "D-1 texto qualquer", "XML malformado na linha 1"},
        {"truncated", good.left(good.size() - 20), "o XML termina antes do fim (arquivo truncado?)"},
        {"cut inside a tag", good.left(head.size() + 15), "o XML termina antes do fim"},
        {"other root", "<DATAPACKET Version=\"2.0\"/>", "o elemento raiz é \"DATAPACKET\", e não FDBS"},
        {"billion laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE FDBS [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><FDBS>&c;</FDBS>",
         "declarações DOCTYPE não são aceitas"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE FDBS [<!ENTITY x SYSTEM "
         "\"file:///etc/passwd\">]><FDBS><Manager>&x;</Manager></FDBS>",
         "declarações DOCTYPE não são aceitas"},
        {"undeclared entity", rows("<Row><Original id=\"1\" nome=\"&x;\"/></Row>"), "XML malformado"},
        {"no data set", "<FDBS><Manager><TableList/></Manager></FDBS>", "não há conjunto de dados"},
        {"two data sets",
         "<FDBS><Manager><TableList><Table><ColumnList><Column Name=\"a\" DataType=\"Int32\"/></ColumnList></Table>"
         "<Table><ColumnList><Column Name=\"a\" DataType=\"Int32\"/></ColumnList></Table></TableList></Manager></FDBS>",
         "o arquivo traz mais de um conjunto de dados"},
        {"no columns", "<FDBS><Manager><TableList><Table><RowList/></Table></TableList></Manager></FDBS>",
         "as linhas vêm antes da definição das colunas"},
        {"no column list", "<FDBS><Manager><TableList><Table/></TableList></Manager></FDBS>",
         "falta a definição das colunas"},
        {"unknown type",
         "<FDBS><Manager><TableList><Table><ColumnList><Column Name=\"a\" "
         "DataType=\"Int128\"/></ColumnList></Table></TableList></Manager></FDBS>",
         "a coluna \"a\" tem o tipo desconhecido \"Int128\""},
        {"duplicate column",
         "<FDBS><Manager><TableList><Table><ColumnList><Column Name=\"a\" DataType=\"Int32\"/><Column Name=\"A\" "
         "DataType=\"Date\"/></ColumnList></Table></TableList></Manager></FDBS>",
         "a coluna \"A\" aparece duas vezes"},
        {"text in an integer", rows("<Row><Original id=\"1x\"/></Row>"),
         "o valor \"1x\" da coluna \"id\" na linha 1 não é número inteiro"},
        {"integer out of range", rows("<Row><Original id=\"1\"/></Row><Row><Original id=\"2147483648\"/></Row>"),
         "o valor \"2147483648\" da coluna \"id\" na linha 2 não é número inteiro"},
        {"decimal comma", rows("<Row><Original v=\"1,5\"/></Row>"),
         "o valor \"1,5\" da coluna \"v\" na linha 1 não é número com ponto decimal"},
        {"not a number", rows("<Row><Original v=\"nan\"/></Row>"), "o valor \"nan\" da coluna \"v\""},
        {"no such day", rows("<Row><Original d=\"20210230\"/></Row>"),
         "o valor \"20210230\" da coluna \"d\" na linha 1 não é data (aaaammdd)"},
        {"bad base64", rows("<Row><Original b=\"@@@\"/></Row>"), "o valor \"@@@\" da coluna \"b\""},
        {"undeclared column", rows("<Row><Original id=\"1\" senha=\"x\"/></Row>"),
         "a linha 1 traz um valor para a coluna \"senha\", que não foi definida"},
        {"same column twice", rows("<Row><Original id=\"1\" ID=\"2\"/></Row>"),
         "a linha 1 traz dois valores para a coluna \"ID\""},
        {"row without values", rows("<Row RowID=\"0\"/>"), "a linha 1 não traz valores"},
        {"content after the root", good + "<FDBS/>", "XML malformado"},
    };
    for (const auto& c : cases) {
        try {
            // The second argument is used only as the file name quoted in the error text.
            parse(c.xml, "P-12342021.xml");
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const ExchangeError& e) {
            // Only the start of reason is compared, so whatever the parser appends after it, such
            // as a position, can vary.
            EXPECT_TRUE(e.reason().startsWith(QString::fromUtf8(c.reason)))
                << c.label << ": " << e.message().toStdString();
            EXPECT_TRUE(e.message().startsWith("O arquivo de intercâmbio \"P-12342021.xml\" foi recusado: "))
                << c.label;
        }
    }
}

TEST(ExchangeFile, FilesAboveTheCapAreRefusedUnread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("D-1.xml");
    save(documents(), path);
    // The cap passed to load is compared with this size: equal to the size is accepted, one byte
    // less must give the exact reason quoting both numbers.
    const qint64 size = QFileInfo(path).size();
    EXPECT_NO_THROW(load(path, size));
    try {
        load(path, size - 1);
        ADD_FAILURE() << "accepted";
    } catch (const ExchangeError& e) {
        EXPECT_EQ(e.reason(),
                  QStringLiteral("o arquivo tem %1 bytes, mais que o limite de %2 bytes").arg(size).arg(size - 1));
    }
    // A missing file could not be read here: that is no refusal of what it holds.
    try {
        // A file that does not exist reports Problem::Unreadable and the "could not be read"
        // wording, never the refusal wording used for bad content.
        load(dir.filePath("nada.xml"));
        ADD_FAILURE() << "accepted";
    } catch (const ExchangeError& e) {
        EXPECT_TRUE(e.message().startsWith(
            "O arquivo de intercâmbio \"nada.xml\" não pôde ser lido: o arquivo não pôde ser aberto ("))
            << e.message().toStdString();
        EXPECT_EQ(e.problem(), ExchangeError::Problem::Unreadable);
    }
}

TEST(ExchangeFile, TheWriterRefusesWhatTheFormatCannotCarry)
{
    QTemporaryDir dir;
    struct Case {
        const char* label;
        DataSetFile data;
        const char* reason;
    };
    // Each case copies documents() and spoils one thing; rows[0] is "linha 1" and rows[1] "linha
    // 2" in the reasons. The literal is split after "\x01" so the "3" is not taken into the hex
    // escape.
    DataSetFile control = documents();
    control.rows[0][3] = QStringLiteral("12\x01"
                                        "3");
    DataSetFile badName = documents();
    badName.columns[3].name = QStringLiteral("numero doc");
    DataSetFile badInteger = documents();
    badInteger.rows[1][1] = QStringLiteral("abc");
    DataSetFile wide = documents();
    // 5000000000 fits in qint64 but not in the Int32 column idsolicitacao, so the writer checks
    // the declared type, not just the variant.
    wide.rows[1][1] = qint64(5000000000);
    const Case cases[] = {
        {"control character", control,
         "o valor \"12\x01"
         "3\" da coluna \"numerodoc\" na linha 1 não pode ser gravado como texto"},
        {"column name", badName, "o nome de coluna \"numero doc\" não cabe no formato"},
        {"text for an integer", badInteger,
         "o valor \"abc\" da coluna \"idsolicitacao\" na linha 2 não pode ser gravado"},
        {"beyond Int32", wide, "o valor \"5000000000\" da coluna \"idsolicitacao\" na linha 2 não pode ser gravado"},
    };
    for (const auto& c : cases) {
        // Every case writes to the same path, so the check after the catch only holds if a failed
        // save leaves no file there, not even a partial one.
        const QString path = dir.filePath("D-9.xml");
        try {
            save(c.data, path);
            ADD_FAILURE() << c.label << ": written";
        } catch (const ExchangeError& e) {
            EXPECT_TRUE(e.reason().startsWith(QString::fromUtf8(c.reason)))
                << c.label << ": " << e.message().toStdString();
            EXPECT_EQ(e.fileName(), "D-9.xml");
            // Our own data that cannot be written: never told as a refused file.
            EXPECT_EQ(e.problem(), ExchangeError::Problem::Unwritable) << c.label;
            // Writer failures report Problem::Unwritable and the "could not be written" wording,
            // not the refusal text used for files being read.
            EXPECT_TRUE(e.message().startsWith("O arquivo de intercâmbio \"D-9.xml\" não pôde ser gravado: "))
                << e.message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(path)) << c.label; // nothing half written
    }
    // A folder that does not exist: a clear error, no file.
    try {
        // The subfolder does not exist, and the reason must say the file could not be created, so
        // save does not make missing directories.
        save(documents(), dir.filePath("Arquivos/D-1.xml"));
        ADD_FAILURE() << "written";
    } catch (const ExchangeError& e) {
        EXPECT_EQ(e.problem(), ExchangeError::Problem::Unwritable);
        EXPECT_TRUE(e.message().startsWith(
            "O arquivo de intercâmbio \"D-1.xml\" não pôde ser gravado: o arquivo não pôde ser criado ("))
            << e.message().toStdString();
    }
}
