// The server data module and its SQL pooler on a real SQLite file, called directly.
#include "ServiceTest.h"
#include "Settings.h"

#include <thread>

using namespace servicetest;
using wire::FieldType;
using wire::Value;

namespace {

wire::Response serve(const ProgramFolder& folder, const wire::Request& r)
{
    srv::TServerMetodos module(folder.settings().string());
    return module.servePooler(r, "10.0.0.7");
}

// Linear search by exact name. Throwing on a miss makes a missing column fail the test at once
// instead of handing back a dangling reference.
const wire::FieldDef& field(const wire::DataSet& ds, const std::string& name)
{
    for (const auto& f : ds.fields)
        if (f.name == name)
            return f;
    throw std::runtime_error("no field " + name);
}

// Builds an Apply request for one table. The field definitions tell the server each column's key,
// read-only and auto-increment marks, and the records carry the values.
wire::Request applyRequest(const std::string& table, std::vector<wire::FieldDef> fields,
                           std::vector<wire::ChangeRecord> records)
{
    wire::Request r;
    r.op = wire::Operation::Apply;
    r.changes.table = table;
    r.changes.fields = std::move(fields);
    r.changes.records = std::move(records);
    return r;
}

wire::ChangeRecord insertOf(std::map<std::string, Value> values)
{
    wire::ChangeRecord rec;
    rec.kind = wire::ChangeKind::Insert;
    rec.values = std::move(values);
    return rec;
}

// The changed list is filled from the keys of values before values is moved away; reversing these
// steps would read a moved-from map. Because std::map is sorted, the changed names come out in
// alphabetical order.
wire::ChangeRecord updateOf(std::map<std::string, Value> values, std::map<std::string, Value> oldKeys)
{
    wire::ChangeRecord rec;
    rec.kind = wire::ChangeKind::Update;
    for (const auto& [k, v] : values)
        rec.changed.push_back(k);
    rec.values = std::move(values);
    rec.oldKeys = std::move(oldKeys);
    return rec;
}

// A delete carries only the old key values that locate the row; values and changed stay empty.
wire::ChangeRecord deleteOf(std::map<std::string, Value> oldKeys)
{
    wire::ChangeRecord rec;
    rec.kind = wire::ChangeKind::Delete;
    rec.oldKeys = std::move(oldKeys);
    return rec;
}

// The field definitions of doc as a client received them with the rows.
std::vector<wire::FieldDef> docFields()
{
    // The marks match what the catalog read in ReadAnswersFieldDefinitionsFromTheCatalog reports
    // for these columns. id is key, read-only and auto-increment; numero is required with size 5;
    // valor is a required Float. All three carry the table name doc.
    wire::FieldDef id{"id", FieldType::Integer, true, false, 0, 0, true, true, "doc"};
    wire::FieldDef numero{"numero", FieldType::Text, false, true, 5, 0, false, false, "doc"};
    wire::FieldDef valor{"valor", FieldType::Float, false, true, 0, 0, false, false, "doc"};
    return {id, numero, valor};
}

} // namespace

TEST(Settings, FileNameFollowsTheExecutableName)
{
    // Each settings name is "Config_" plus the executable's file name with every lowercase ".exe"
    // dropped, plus ".ini". For example, a.exe.b.exe becomes Config_a.b.ini. Uppercase ".EXE" is
    // kept, and a directory whose name contains .exe is left untouched.
    const struct {
        const char* exe;
        const char* settings;
    } cases[] = {
        {"/opt/morlidex/Servidor", "/opt/morlidex/Config_Servidor.ini"},
        {"/opt/morlidex/Servidor.exe", "/opt/morlidex/Config_Servidor.ini"},
        {"/opt/morlidex/SERVIDOR.EXE", "/opt/morlidex/Config_SERVIDOR.EXE.ini"},
        {"/opt/morlidex/a.exe.b.exe", "/opt/morlidex/Config_a.b.ini"},
        {"/opt/dir.exe/Servidor", "/opt/dir.exe/Config_Servidor.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(srv::settingsFilePath(c.exe), c.settings) << c.exe;
}

TEST(ConfigConexao, BuildsTheSevenLinesInOrderFromTheSettings)
{
    ProgramFolder folder;
    // Section and key names are written in lowercase here, yet they are still found, and the
    // spaces around " masterkey " are trimmed. PortaDW belongs to another section and plays no
    // part in the lines.
    folder.writeSettings("[PCServidor]\nPortaDW=9000\n[bancodados]\ndriver=FB\nServerBD=db.local\nPortaBD=3050\n"
                         "BD=/srv/base.fdb\nUsuarioBD=SYSDBA\nSenhaBD= masterkey \n");
    srv::TServerMetodos module(folder.settings().string());
    module.configConexao();
    // Seven lines always come out in this order. Protocol=TCPIP is fixed, whatever the settings
    // say.
    const std::vector<std::string> expected{
        "DriverID=FB",      "Server=db.local",    "Port=3050",     "Database=/srv/base.fdb",
        "User_Name=SYSDBA", "Password=masterkey", "Protocol=TCPIP"};
    EXPECT_EQ(module.params().lines, expected);
}

TEST(ConfigConexao, AbsentKeysTakeTheirDefaultsAndSqliteGetsTheSameLines)
{
    ProgramFolder folder;
    // Only the driver is given. The server then defaults to localhost, the port, user and password
    // are empty, and the database is the folder above the program folder.
    folder.writeSettings("[BancoDados]\nDriver=SQLite\n");
    srv::TServerMetodos module(folder.settings().string());
    module.configConexao();
    const std::vector<std::string> expected{
        "DriverID=SQLite", "Server=localhost", "Port=",         "Database=" + folder.dir().string() + "/../",
        "User_Name=",      "Password=",        "Protocol=TCPIP"};
    EXPECT_EQ(module.params().lines, expected);

    // With no settings file at all, configConexao still produces the lines: the driver is empty
    // and the database keeps its default.
    fs::remove(folder.settings());
    module.configConexao();
    EXPECT_EQ(module.params().lines[0], "DriverID=");
    EXPECT_EQ(module.params().lines[3], "Database=" + folder.dir().string() + "/../");
}

TEST(ConfigConexao, EveryConnectRereadsTheSettings)
{
    ProgramFolder folder;
    const fs::path other = folder.dir() / "outra.db";
    sqliteExec(other, "create table doc (id integer primary key, numero varchar(5));"
                      "insert into doc values (42, 'OUTRA');");
    // The first request goes to the default database, whose doc table is empty. After the settings
    // are rewritten, the very next request reads row 42 from outra.db without any restart.
    EXPECT_EQ(std::get<std::int64_t>(serve(folder, readRequest("select count(*) from doc")).data.rows[0][0]), 0);
    folder.writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + other.string() + "\n");
    const auto r = serve(folder, readRequest("select numero from doc"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(std::get<std::string>(r.data.rows.at(0).at(0)), "OUTRA");
}

// The settings read at a connect are kept while the file stands as it was; a change made in
// place, to a text of the same length, is read at the next connect all the same.
TEST(ConfigConexao, SettingsChangedInPlaceAreReadAtTheNextConnect)
{
    ProgramFolder folder;
    const fs::path first = folder.dir() / "base1.db";
    const fs::path second = folder.dir() / "base2.db";
    sqliteExec(first, "create table doc (numero varchar(5)); insert into doc values ('UM');");
    sqliteExec(second, "create table doc (numero varchar(5)); insert into doc values ('DOIS');");
    // On failure the lambda returns an empty string, so the check fails with a readable value
    // instead of at() throwing on a missing row.
    auto numero = [&] {
        const auto r = serve(folder, readRequest("select numero from doc"));
        EXPECT_TRUE(r.ok) << r.error;
        return r.ok ? std::get<std::string>(r.data.rows.at(0).at(0)) : std::string();
    };
    // base1.db and base2.db have paths of equal length, so each rewrite leaves the settings text
    // the same size. Each database is read both right after the write and again 1.2 s later, and
    // the loop ends by switching back to the first text.
    folder.writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + first.string() + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // settled: its lines are kept
    EXPECT_EQ(numero(), "UM");
    EXPECT_EQ(numero(), "UM");
    for (const auto& [db, expected] : {std::pair{second, "DOIS"}, std::pair{first, "UM"}}) {
        folder.writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + db.string() + "\n");
        EXPECT_EQ(numero(), expected);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(numero(), expected);
    }
}

TEST(Connect, SettingsTheDriverCannotUseAnswerTheDriversError)
{
    ProgramFolder folder;
    const fs::path missing = folder.dir() / "naoexiste.db";
    // The file holds plain text under a .db name, so the SQLite driver opens it and then refuses
    // it as not a database.
    writeText(folder.dir() / "texto.db", "this is not a database, only some text long enough to fill a header......"
                                         "...........................................................................");
    const struct {
        std::string settings;
        std::string errorPart;
    } cases[] = {
        {"[BancoDados]\nDriver=SQLite\n", "unable to open database file"},                // BD absent: the folder above
        {"[BancoDados]\nDriver=SQLite\nBD=" + missing.string() + "\n", "unable to open"}, // never created
        {"[BancoDados]\nBD=" + folder.db().string() + "\n", "driver"},                    // Driver empty
        {"[BancoDados]\nDriver=MySQL\nBD=" + folder.db().string() + "\n", "MySQL"},
        {"[BancoDados]\nDriver=SQLite\nBD=" + (folder.dir() / "texto.db").string() + "\n", "not a database"},
    };
    for (const auto& c : cases) {
        folder.writeSettings(c.settings);
        const auto r = serve(folder, readRequest("select 1"));
        EXPECT_FALSE(r.ok) << c.settings;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.settings << " -> " << r.error;
    }
    // A failed open leaves nothing behind: the database that was named but never created is still
    // absent after the request.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(Pooler, EchoMatchesTheNameExactlyOtherRequestsIgnoreLetterCase)
{
    ProgramFolder folder;
    wire::Request echo;
    echo.op = wire::Operation::Echo;
    // Without a pooler name, Echo answers the client address that serve passes in.
    EXPECT_EQ(serve(folder, echo).echo, "10.0.0.7");
    // For Echo the pooler name must match exactly. This lowercase spelling is answered ok, but
    // with an empty echo.
    echo.pooler = "tservermetodos.poolerdb";
    const auto e = serve(folder, echo);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.echo, "");

    auto read = readRequest("select orgao from orgao where id = 2");
    // Other operations accept the pooler name in any letter case. An unknown name is refused, and
    // the error quotes it.
    read.pooler = "TSERVERMETODOS.POOLERDB";
    const auto r = serve(folder, read);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(std::get<std::string>(r.data.rows.at(0).at(0)), "SAÚDE");

    read.pooler = "TServerMetodos.Outro";
    const auto other = serve(folder, read);
    EXPECT_FALSE(other.ok);
    EXPECT_NE(other.error.find("TServerMetodos.Outro"), std::string::npos);
}

TEST(Pooler, ReadAnswersFieldDefinitionsFromTheCatalog)
{
    ProgramFolder folder;
    // dobro is not inserted. Its 25.0 below, twice valor 12.5, is computed by the database, and
    // the catalog marks it read-only.
    sqliteExec(folder.db(), "insert into doc (numero, obs, valor, datadoc, criado) "
                            "values ('N1', 'longo', 12.5, '2024-03-01', '2024-03-01 08:30:00');");
    // The select mixes every doc column with two expressions. An expression gets no origin table,
    // and mais takes Float from valor + 1.
    const auto r = serve(folder, readRequest("select d.*, valor + 1 as mais, 'x' || numero as rotulo from doc d"));
    ASSERT_TRUE(r.ok) << r.error;
    const auto& ds = r.data;

    const auto& id = field(ds, "id");
    EXPECT_EQ(id.type, FieldType::Integer);
    EXPECT_TRUE(id.primaryKey);
    EXPECT_TRUE(id.autoInc);
    EXPECT_TRUE(id.readOnly);
    EXPECT_FALSE(id.required);
    EXPECT_EQ(id.table, "doc");

    const auto& numero = field(ds, "numero");
    EXPECT_EQ(numero.type, FieldType::Text);
    EXPECT_EQ(numero.size, 5);
    EXPECT_TRUE(numero.required);
    EXPECT_FALSE(numero.primaryKey || numero.autoInc || numero.readOnly);

    EXPECT_EQ(field(ds, "obs").type, FieldType::Memo);
    EXPECT_EQ(field(ds, "obs").size, 0);
    EXPECT_FALSE(field(ds, "obs").required);
    EXPECT_EQ(field(ds, "valor").type, FieldType::Float);
    EXPECT_EQ(field(ds, "datadoc").type, FieldType::Date);
    EXPECT_EQ(field(ds, "criado").type, FieldType::DateTime);
    EXPECT_TRUE(field(ds, "dobro").readOnly); // generated column
    EXPECT_TRUE(field(ds, "mais").readOnly);  // expression
    EXPECT_EQ(field(ds, "mais").type, FieldType::Float);
    EXPECT_EQ(field(ds, "rotulo").table, "");

    ASSERT_EQ(ds.rows.size(), 1u);
    const auto& row = ds.rows[0];
    // Looks a column up by name in the one row, giving an empty Value when the name is absent, so
    // the std::get below fails instead of indexing out of range.
    auto at = [&](const std::string& name) {
        for (std::size_t i = 0; i < ds.fields.size(); ++i)
            if (ds.fields[i].name == name)
                return row[i];
        return Value{};
    };
    EXPECT_EQ(std::get<std::int64_t>(at("id")), 1);
    EXPECT_EQ(std::get<std::string>(at("numero")), "N1");
    EXPECT_DOUBLE_EQ(std::get<double>(at("valor")), 12.5);
    EXPECT_EQ(std::get<std::string>(at("datadoc")), "2024-03-01");
    // criado is stored with a space between date and time and comes back with a "T" separator.
    EXPECT_EQ(std::get<std::string>(at("criado")), "2024-03-01T08:30:00");
    EXPECT_DOUBLE_EQ(std::get<double>(at("dobro")), 25.0);
    EXPECT_EQ(std::get<std::string>(at("rotulo")), "xN1");

    // A key the user types, in a table without rowid: key, not auto-increment.
    const auto o = serve(folder, readRequest("select id, orgao from orgao order by id"));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.data.fields[0].primaryKey);
    EXPECT_FALSE(o.data.fields[0].autoInc);
    EXPECT_FALSE(o.data.fields[0].readOnly);
    EXPECT_EQ(o.data.rows.size(), 2u);
}

TEST(Pooler, ParametersAreBoundByTypeAndEmptyNumbersAndDatesBecomeNull)
{
    ProgramFolder folder;
    // The SQL writes :OBS while the parameter is named obs, so names are matched regardless of
    // case. An empty Text stays an empty string, a Memo keeps its surrounding spaces, a Float
    // arrives as a real, and an empty Date becomes NULL.
    const auto ins =
        serve(folder, executeRequest("insert into doc (numero, obs, valor, datadoc) values (:n, :OBS, :v, :d)",
                                     {param("n", FieldType::Text, ""), param("obs", FieldType::Memo, "  x  "),
                                      param("v", FieldType::Float, "7.25"), param("d", FieldType::Date, "")}));
    ASSERT_TRUE(ins.ok) << ins.error;
    EXPECT_EQ(ins.rowsAffected, 1);
    EXPECT_EQ(sqliteScalar(folder.db(), "select numero is not null and numero = '' from doc"), "1");
    EXPECT_EQ(sqliteScalar(folder.db(), "select obs from doc"), "  x  ");
    EXPECT_EQ(sqliteScalar(folder.db(), "select datadoc from doc"), "<null>");
    EXPECT_EQ(sqliteScalar(folder.db(), "select typeof(valor) || ':' || valor from doc"), "real:7.25");

    // A number sent as text for an integer compares with the column's numbers.
    const auto r =
        serve(folder, readRequest("select orgao from orgao where id = :pid;", {param("pid", FieldType::Integer, "2")}));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.data.rows.size(), 1u);

    const struct {
        std::vector<wire::Param> params;
        const char* errorPart;
    } refused[] = {
        {{param("pid", FieldType::Integer, "2x")}, "2x"},
        {{param("pid", FieldType::Date, "01/02/2024")}, "01/02/2024"},
        {{}, "pid"},
    };
    for (const auto& c : refused) {
        const auto bad = serve(folder, readRequest("select * from orgao where id = :pid", c.params));
        EXPECT_FALSE(bad.ok);
        EXPECT_NE(bad.error.find(c.errorPart), std::string::npos) << bad.error;
    }
}

TEST(Pooler, RefusedSqlAnswersTheDatabaseTextAndWritesNothing)
{
    ProgramFolder folder;
    const auto r = serve(folder, readRequest("select * from naoexiste"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no such table: naoexiste");

    // valor is NOT NULL in doc, so an explicit null is refused with the database's own text.
    const auto e = serve(folder, executeRequest("insert into doc (numero, valor) values ('A', null)"));
    EXPECT_FALSE(e.ok);
    EXPECT_NE(e.error.find("NOT NULL"), std::string::npos) << e.error;

    // A second statement would run unseen; it is refused and the first does not run either.
    const auto two = serve(folder, executeRequest("delete from orgao; delete from solto"));
    EXPECT_FALSE(two.ok);
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from orgao"), "2");
    // Separators and comments after the one statement are no second statement.
    const auto one = serve(folder, executeRequest("delete from solto where a = 1; -- the first\n/* done */ ;"));
    EXPECT_TRUE(one.ok) << one.error;
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from solto"), "1");
}

TEST(Apply, BatchesOfAHundredStayWhenARecordFails)
{
    ProgramFolder folder;
    std::vector<wire::ChangeRecord> records;
    // Record 150 has a null valor, which violates NOT NULL.
    for (int i = 1; i <= 250; ++i)
        records.push_back(insertOf(
            {{"numero", std::string("R") + std::to_string(i)}, {"valor", i == 150 ? Value{} : Value{double(i)}}}));
    const auto r = serve(folder, applyRequest("doc", docFields(), records));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("NOT NULL"), std::string::npos) << r.error;
    // Records 1 to 100 form a committed batch. The batch holding 101 to 150 is rolled back whole,
    // and nothing from 151 on is written, so max(valor) is 100.0.
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc"), "100");
    EXPECT_EQ(sqliteScalar(folder.db(), "select max(valor) from doc"), "100.0");
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc where numero in ('R101', 'R149', 'R151')"), "0");
}

// Each insert writes the fields it names, also when the records of one list name different
// ones, in turn or after a run of records that name the same.
TEST(Apply, EachInsertWritesTheFieldsItNames)
{
    ProgramFolder folder;
    // Records switch between field sets after one, two or three records naming the same fields.
    // Each row must get exactly its own fields, with the fields it does not name left NULL.
    const auto r = serve(
        folder,
        applyRequest("doc", docFields(),
                     {insertOf({{"numero", std::string("A")}, {"valor", 1.0}}),
                      insertOf({{"numero", std::string("B")}, {"valor", 2.0}}),
                      insertOf({{"numero", std::string("C")}, {"obs", std::string("c")}, {"valor", 3.0}}),
                      insertOf({{"numero", std::string("D")}, {"valor", 4.0}}),
                      insertOf({{"datadoc", std::string("2024-02-29")}, {"numero", std::string("E")}, {"valor", 5.0}}),
                      insertOf({{"numero", std::string("F")}, {"obs", std::string("f")}, {"valor", 6.0}})}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(sqliteScalar(folder.db(), "select group_concat(numero || ':' || ifnull(obs, '-') || ':' || "
                                        "ifnull(datadoc, '-') || ':' || valor, ' ') from doc order by id"),
              "A:-:-:1.0 B:-:-:2.0 C:c:-:3.0 D:-:-:4.0 E:-:2024-02-29:5.0 F:f:-:6.0");
    // A record whose fields are none of the table's is refused also after records that were.
    const auto none = serve(folder, applyRequest("doc", docFields(),
                                                 {insertOf({{"numero", std::string("G")}, {"valor", 7.0}}),
                                                  insertOf({{"nada", std::string("x")}})}));
    EXPECT_FALSE(none.ok);
    // Records are numbered from 1 in the message. The second record names only "nada", which is
    // not a doc column.
    EXPECT_NE(none.error.find("Record 2 (insert): None of the fields"), std::string::npos) << none.error;
}

TEST(Apply, InsertLeavesAutoIncrementAndReadOnlyFieldsToTheDatabase)
{
    ProgramFolder folder;
    auto fields = docFields();
    // dobro is marked read-only, so the value 1.0 sent for it is dropped.
    fields.push_back({"dobro", FieldType::Float, false, false, 0, 0, true, false, "doc"});
    const auto r =
        serve(folder,
              applyRequest(
                  "doc", fields,
                  {insertOf({{"id", std::int64_t{999}}, {"numero", std::string("A")}, {"valor", 3.0}, {"dobro", 1.0}}),
                   insertOf({{"id", std::int64_t{999}}, {"numero", std::string("B")}, {"valor", 4.0}})}));
    ASSERT_TRUE(r.ok) << r.error;
    // The id 999 sent by both records is dropped because id is auto-increment, so the rows get 1
    // and 2. dobro is computed as twice valor: 6.0 and 8.0.
    EXPECT_EQ(sqliteScalar(folder.db(), "select group_concat(id || numero || dobro, ',') from doc"), "1A6.0,2B8.0");
}

TEST(Apply, UpdateAndDeleteFindTheRowByItsKey)
{
    ProgramFolder folder;
    sqliteExec(folder.db(), "insert into doc (numero, valor) values ('A', 1), ('B', 2), ('C', 3);");
    const auto r = serve(
        folder, applyRequest("doc", docFields(),
                             {updateOf({{"numero", std::string("B2")}, {"valor", 20.0}}, {{"id", std::int64_t{2}}}),
                              deleteOf({{"id", std::int64_t{3}}}),
                              // No such row: not an error.
                              updateOf({{"numero", std::string("Z")}}, {{"id", std::int64_t{77}}}),
                              deleteOf({{"id", std::int64_t{78}}})}));
    ASSERT_TRUE(r.ok) << r.error;
    // The row locations come from the old keys. id 2 becomes "B2" with valor 20.0, which shows as
    // "2B220.0", and id 3 is deleted. Missing ids 77 and 78 change nothing and raise no error.
    EXPECT_EQ(sqliteScalar(folder.db(), "select group_concat(id || numero || valor, ',') from doc"), "1A1.0,2B220.0");

    // Without key marks in the change list the table's primary key names the row; a key the
    // user typed may itself change.
    const auto o = serve(folder, applyRequest("ORGAO", {{"id", FieldType::Integer}, {"orgao", FieldType::Text}},
                                              {updateOf({{"ID", std::int64_t{5}}, {"orgao", std::string("OBRAS")}},
                                                        {{"id", std::int64_t{1}}})}));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(sqliteScalar(folder.db(), "select group_concat(id || orgao, ',') from orgao"), "2SAÚDE,5OBRAS");
}

TEST(Apply, ChangesThatCannotNameTheirRowOrTheirColumnsAreRefused)
{
    ProgramFolder folder;
    const struct {
        wire::Request request;
        const char* errorPart;
    } cases[] = {
        // no primary key and no key marks: an update could touch rows it does not name
        {applyRequest("solto", {{"a", FieldType::Integer}, {"b", FieldType::Text}},
                      {updateOf({{"b", std::string("x")}}, {{"a", std::int64_t{1}}})}),
         "no key field"},
        {applyRequest("solto", {}, {deleteOf({})}), "no key field"},
        // the old key value is missing
        {applyRequest("doc", docFields(), {deleteOf({{"numero", std::string("A")}})}), "id"},
        {applyRequest("doc; delete from orgao", docFields(), {deleteOf({{"id", std::int64_t{1}}})}),
         "Invalid table name"},
        {applyRequest("naoexiste", docFields(), {deleteOf({{"id", std::int64_t{1}}})}), "not found"},
        {applyRequest("orgao", {}, {insertOf({{"orgao=1 --", std::string("x")}, {"numero", std::string("y")}})}),
         "None of the fields"},
    };
    for (const auto& c : cases) {
        const auto r = serve(folder, c.request);
        EXPECT_FALSE(r.ok) << c.request.changes.table;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
    }
    // Every case was refused without touching either table, so both keep their two rows.
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from solto"), "2");
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from orgao"), "2");
}

TEST(Apply, TextsAreCutToTheirColumnLengthAndOtherwiseKeptAsSent)
{
    ProgramFolder folder;
    const auto r = serve(folder, applyRequest("doc", docFields(),
                                              {insertOf({{"numero", std::string("ÁÉÍÓÚXYZ")},
                                                         {"valor", 1.0},
                                                         {"obs", std::string("fim  ")},
                                                         {"datadoc", std::string("")}}),
                                               insertOf({{"numero", std::string("")},
                                                         {"valor", std::int64_t{2}},
                                                         {"datadoc", std::string("2024-12-31")},
                                                         {"criado", std::string("2024-12-31T23:59:58")}})}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(sqliteScalar(folder.db(), "select numero from doc where id = 1"), "ÁÉÍÓÚ");
    EXPECT_EQ(sqliteScalar(folder.db(), "select obs from doc where id = 1"), "fim  ");
    EXPECT_EQ(sqliteScalar(folder.db(), "select datadoc from doc where id = 1"), "<null>");
    EXPECT_EQ(sqliteScalar(folder.db(), "select quote(numero) from doc where id = 2"), "''");
    // The "T" in the sent timestamp is stored as a space, and the read at the end of the test
    // turns it back into "T".
    EXPECT_EQ(sqliteScalar(folder.db(), "select datadoc || '|' || criado from doc where id = 2"),
              "2024-12-31|2024-12-31 23:59:58");
    const auto back = serve(folder, readRequest("select criado from doc where id = 2"));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(std::get<std::string>(back.data.rows.at(0).at(0)), "2024-12-31T23:59:58");
}

TEST(Apply, FieldsOfJoinedTablesAndExpressionsAreLeftOut)
{
    ProgramFolder folder;
    sqliteExec(folder.db(), "insert into doc (id, numero, valor) values (2, 'D2', 1);");
    // As the advances list reads: every column of the table plus a column of another table,
    // whose key mark must not name the row either.
    const auto read = serve(folder, readRequest("select orgao.*, doc.id as docid, solto.b, upper(orgao.orgao) as maior "
                                                "from orgao left join doc on doc.id = orgao.id "
                                                "left join solto on solto.a = orgao.id order by orgao.id"));
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.data.fields.size(), 5u);
    EXPECT_TRUE(read.data.fields[2].primaryKey); // doc.id
    // The insert and update run once with the fields' origin tables and once with them cleared.
    // Both passes must write only orgao's own columns.
    for (bool withOrigin : {true, false}) {
        auto fields = read.data.fields;
        if (!withOrigin)
            for (auto& f : fields)
                f.table.clear();
        // A different id on each pass keeps the second insert from hitting the first one's key.
        const std::int64_t id = withOrigin ? 3 : 4;
        const auto r =
            serve(folder, applyRequest("orgao", fields,
                                       {insertOf({{"id", id},
                                                  {"orgao", std::string("OBRAS")},
                                                  {"docid", std::int64_t{2}},
                                                  {"b", std::string("x")},
                                                  {"maior", std::string("OBRAS")}}),
                                        updateOf({{"orgao", std::string("SAÚDE E BEM")}, {"b", std::string("z")}},
                                                 {{"id", std::int64_t{2}}, {"docid", std::int64_t{2}}})}));
        ASSERT_TRUE(r.ok) << r.error;
    }
    // The two passes inserted 3 and 4, and row 2 was renamed. solto still holds its original two
    // rows.
    EXPECT_EQ(sqliteScalar(folder.db(), "select group_concat(id || orgao, ',') from orgao"),
              "1GABINETE,2SAÚDE E BEM,3OBRAS,4OBRAS");
    EXPECT_EQ(sqliteScalar(folder.db(), "select group_concat(a || b, ',') from solto"), "1um,2dois");
}
