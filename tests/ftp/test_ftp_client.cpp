// FtpClient against a real FTP server (pyftpdlib on loopback).
#include <gtest/gtest.h>

// The windows include these headers after Qt's, whose keywords (emit, signals, slots)
// are macros: keep them compiling there.
#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "FtpClient.h"
#include "FtpTestServer.h"

namespace fs = std::filesystem;
using testsupport::FtpTestServer;

namespace {

// Reads the whole file as raw bytes. If the file cannot be opened, the stream reads nothing and
// the result is empty, so content checks also fail for a missing file.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens with trunc so that a longer existing file is fully replaced. Binary mode writes CRLF pairs
// exactly as given.
void writeFile(const fs::path& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// The bytes are deterministic: one seed gives the same content on every run, so a failed
// comparison can be reproduced. Masking each 32-bit draw with 0xff keeps one byte from it.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Lists only the direct children of dir, without recursing. The tests use it to prove that no
// temporary or stray file was left next to a target.
std::set<std::string> entriesOf(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Each test gets a fresh temporary folder holding a server root and a local folder. The server is
// not started in SetUp, so each test chooses its own options through start() or startAndConnect().
class FtpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing X's in place, which is why the template is a writable
        // string passed through data(). ASSERT_NE stops SetUp when no folder could be made.
        std::string tmpl = (fs::temp_directory_path() / "ftpclient-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        root_ = dir_ / "root";
        local_ = dir_ / "local";
        fs::create_directories(root_ / "atualizacao");
        fs::create_directories(root_ / "arquivos");
        fs::create_directories(local_);
        // 300 * 1024 + 17 = 307217 bytes, so a download of it reports several progress steps.
        archive_ = randomBytes(300 * 1024 + 17, 7);
        writeFile(root_ / "atualizacao" / "Morlidex.rar", archive_);
        // With its CRLF line ends this text is 30 bytes (13 + 17), the size
        // SizeOfAPrefixedRemoteName expects.
        writeFile(root_ / "atualizacao" / "VersaoFTP.ini", "[VersaoFTP]\r\nNumero=2.0.0.41\r\n");
    }
    void TearDown() override
    {
        client_.setEvents({}); // the tests' logs are gone by now
        // The client ends its session while the server still exists; the server is destroyed only
        // on the next line.
        client_.disconnect();
        server_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    void start(FtpTestServer::Options opts = {})
    {
        // Overrides any root the caller passed, so every server serves this test's own folder.
        opts.root = root_;
        server_ = std::make_unique<FtpTestServer>(opts);
        // start() configures the client without connecting, so a test can change a setting
        // (password, port, host) before calling connect() itself.
        client_.setHost(server_->host());
        client_.setPort(server_->port());
        client_.setUsername(opts.user);
        client_.setPassword(opts.password);
    }
    void startAndConnect(FtpTestServer::Options opts = {})
    {
        start(opts);
        client_.connect();
    }

    fs::path dir_, root_, local_;
    std::string archive_;
    std::unique_ptr<FtpTestServer> server_;
    FtpClient client_;
};

using Step = std::pair<std::int64_t, std::int64_t>;

// Counts and records, in call order, what the client reports through its four event handlers.
struct WorkLog {
    int begins = 0, ends = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    std::vector<FtpClient::Status> statuses;
    // The handlers capture this, so they must be removed with setEvents({}) before the WorkLog
    // goes out of scope; otherwise a later client call would reach a destroyed log.
    FtpClient::Events events()
    {
        return {[this](FtpClient::Status s) { statuses.push_back(s); }, [this] { ++begins; },
                [this](std::int64_t d, std::int64_t t) { steps.emplace_back(d, t); }, [this] { ++ends; }};
    }
};

} // namespace

// The four statuses must arrive in exactly this order. After disconnect, any remote command such
// as list() throws FtpError.
TEST_F(FtpClientTest, ConnectLogsInAndDisconnectEndsTheSession)
{
    WorkLog log;
    client_.setEvents(log.events());
    startAndConnect();
    EXPECT_TRUE(client_.connected());
    EXPECT_EQ(client_.currentDir(), "/");
    client_.disconnect();
    EXPECT_FALSE(client_.connected());
    using S = FtpClient::Status;
    EXPECT_EQ(log.statuses, (std::vector<S>{S::Connecting, S::Connected, S::Disconnecting, S::Disconnected}));
    EXPECT_THROW(client_.list(), FtpError);
}

// 530 is the FTP reply for a failed login. The error text must carry it, not only a generic
// message.
TEST_F(FtpClientTest, WrongPasswordFailsAtConnectWithTheServersText)
{
    start();
    client_.setPassword("wrong");
    try {
        client_.connect();
        FAIL() << "a wrong password must fail the connection";
    } catch (const FtpError& e) {
        EXPECT_NE(std::string(e.what()).find("530"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(client_.connected());
}

// Two failures are checked: nothing listens on the port once the server is destroyed, and then the
// host is empty.
TEST_F(FtpClientTest, ConnectFailsWithoutAServerOrAHost)
{
    start();
    client_.setPort(server_->port());
    server_.reset(); // nobody listens there any more
    EXPECT_THROW(client_.connect(), FtpError);
    EXPECT_FALSE(client_.connected());
    client_.setHost("");
    EXPECT_THROW(client_.connect(), FtpError);
}

// Connecting while a session is open must first report the old session's end, then a new login
// that starts back at "/".
TEST_F(FtpClientTest, ConnectAgainStartsAFreshSessionInTheHomeFolder)
{
    startAndConnect();
    client_.changeDir("arquivos");
    ASSERT_EQ(client_.currentDir(), "/arquivos");
    WorkLog log;
    client_.setEvents(log.events());
    client_.connect();
    using S = FtpClient::Status;
    EXPECT_EQ(log.statuses, (std::vector<S>{S::Disconnecting, S::Disconnected, S::Connecting, S::Connected}));
    EXPECT_EQ(client_.currentDir(), "/");
    // The vector comparison is ordered, so the names must come back in this order.
    EXPECT_EQ(client_.list(), (std::vector<std::string>{"arquivos", "atualizacao"}));
}

// A name relative to the current folder "/" and an absolute name both resolve. A missing file
// throws; an empty optional is left for servers without SIZE.
TEST_F(FtpClientTest, SizeOfAPrefixedRemoteName)
{
    startAndConnect();
    EXPECT_EQ(client_.size("atualizacao/Morlidex.rar"), std::optional<std::int64_t>(archive_.size()));
    EXPECT_EQ(client_.size("/atualizacao/VersaoFTP.ini"), std::optional<std::int64_t>(30));
    EXPECT_THROW(client_.size("atualizacao/nao-existe.rar"), FtpError);
}

// The old file is 500 KiB, longer than the archive. Exact equality afterwards proves it was
// replaced, not overwritten in place with its tail left behind.
TEST_F(FtpClientTest, DownloadReportsProgressAndReplacesTheLocalFile)
{
    startAndConnect();
    const fs::path target = local_ / "Morlidex.rar";
    writeFile(target, std::string(500 * 1024, 'x')); // an older, longer file
    WorkLog log;
    client_.setEvents(log.events());
    client_.download("atualizacao/Morlidex.rar", target);
    EXPECT_EQ(readFile(target), archive_);
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    ASSERT_FALSE(log.steps.empty());
    EXPECT_EQ(log.steps.back(), Step(archive_.size(), archive_.size()));
    // Pairs compare by their first element first, so sorted steps mean the done count never goes
    // down.
    EXPECT_TRUE(std::is_sorted(log.steps.begin(), log.steps.end()));
    EXPECT_EQ(entriesOf(local_), std::set<std::string>{"Morlidex.rar"}); // no temporary left
}

// Without SIZE the client still downloads the whole file. Every step reports a total of 0, while
// the done count still reaches the file's length.
TEST_F(FtpClientTest, ServerWithoutSizeAnswersNoSizeAndStillDownloads)
{
    startAndConnect({.noSize = true});
    EXPECT_EQ(client_.size("atualizacao/Morlidex.rar"), std::nullopt);
    WorkLog log;
    client_.setEvents(log.events());
    client_.download("atualizacao/Morlidex.rar", local_ / "Morlidex.rar");
    EXPECT_EQ(readFile(local_ / "Morlidex.rar"), archive_);
    ASSERT_FALSE(log.steps.empty());
    EXPECT_EQ(log.steps.back().first, static_cast<std::int64_t>(archive_.size()));
    for (const auto& step : log.steps)
        EXPECT_EQ(step.second, 0) << "no total without SIZE";
}

// A failed download leaves an existing target untouched and creates no new one.
TEST_F(FtpClientTest, FailedDownloadLeavesTheLocalFolderAsItWas)
{
    startAndConnect();
    writeFile(local_ / "VersaoFTP.ini", "old");
    EXPECT_THROW(client_.download("atualizacao/missing.ini", local_ / "VersaoFTP.ini"), FtpError);
    EXPECT_EQ(readFile(local_ / "VersaoFTP.ini"), "old");
    EXPECT_THROW(client_.download("atualizacao/missing.ini", local_ / "new.ini"), FtpError);
    EXPECT_EQ(entriesOf(local_), std::set<std::string>{"VersaoFTP.ini"});
}

// Each pass builds a new server, which destroys the previous one. The local file is removed so
// each pass starts with no earlier copy. In the default completion mode, data that fully arrived
// counts even without the server's closing reply.
TEST_F(FtpClientTest, ServerThatHangsUpAfterTheDataIsNoFailure)
{
    for (bool noSize : {false, true}) {
        SCOPED_TRACE(noSize ? "without SIZE" : "with SIZE");
        startAndConnect({.noSize = noSize, .dropAfterRetr = true});
        fs::remove(local_ / "Morlidex.rar");
        client_.download("atualizacao/Morlidex.rar", local_ / "Morlidex.rar");
        EXPECT_EQ(readFile(local_ / "Morlidex.rar"), archive_);
        // The session goes on: libcurl logs in again on a new connection.
        EXPECT_EQ(client_.list(), (std::vector<std::string>{"arquivos", "atualizacao"}));
        client_.disconnect();
    }
}

// The transfer is cut short. Even in the default mode this fails, and the earlier local file stays
// as it was.
TEST_F(FtpClientTest, ServerThatHangsUpMidTransferFailsTheDownload)
{
    startAndConnect({.truncateRetr = 1000});
    writeFile(local_ / "Morlidex.rar", "previous");
    EXPECT_THROW(client_.download("atualizacao/Morlidex.rar", local_ / "Morlidex.rar"), FtpError);
    EXPECT_EQ(readFile(local_ / "Morlidex.rar"), "previous");
    EXPECT_EQ(entriesOf(local_), std::set<std::string>{"Morlidex.rar"});
}

// A confirmed download counts only with the server's completion reply, and with the bytes
// the announced size promised: a transfer cut midway is never taken for the whole file,
// whether the server then hangs up, reports the failure or claims success.
TEST_F(FtpClientTest, ConfirmedDownloadRefusesATransferCutMidway)
{
    // Each case pairs a trace label with the server behaviour that cuts or fails to confirm the
    // transfer.
    struct Case {
        const char* label;
        FtpTestServer::Options options;
    };
    const Case cases[] = {
        {"no SIZE, hangs up", {.noSize = true, .truncateRetr = 1000}},
        {"no SIZE, 426", {.noSize = true, .truncateRetr = 1000, .truncateReply = 426}},
        {"SIZE, hangs up", {.truncateRetr = 1000}},
        {"SIZE, 426", {.truncateRetr = 1000, .truncateReply = 426}},
        {"SIZE, claims 226", {.truncateRetr = 1000, .truncateReply = 226}},
        {"whole file, hangs up instead of 226", {.noSize = true, .dropAfterRetr = true}},
    };
    // Every case must fail with Kind::Incomplete, not a generic failure. "claims 226" shows that a
    // success reply alone is not enough when fewer bytes arrived than SIZE announced. The last
    // case shows that all bytes without the reply are not enough either.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startAndConnect(c.options);
        writeFile(local_ / "Morlidex.rar", "previous");
        try {
            client_.download("atualizacao/Morlidex.rar", local_ / "Morlidex.rar", FtpClient::Completion::Confirmed);
            ADD_FAILURE() << "taken as complete";
        } catch (const FtpError& e) {
            EXPECT_EQ(e.kind(), FtpError::Kind::Incomplete) << e.what();
        }
        EXPECT_EQ(readFile(local_ / "Morlidex.rar"), "previous");
        EXPECT_EQ(entriesOf(local_), std::set<std::string>{"Morlidex.rar"}); // no temporary left
        client_.disconnect();
    }
    // The same server, whole and confirmed: the download is complete.
    startAndConnect({.noSize = true});
    // Confirmed mode does not need SIZE: with the completion reply and all bytes, it succeeds.
    client_.download("atualizacao/Morlidex.rar", local_ / "Morlidex.rar", FtpClient::Completion::Confirmed);
    EXPECT_EQ(readFile(local_ / "Morlidex.rar"), archive_);
}

// The limit is 102400 bytes against a 307217-byte archive. With SIZE, the size is refused before
// any data is requested. Without it, receiving stops within 64 KiB past the limit.
TEST_F(FtpClientTest, DownloadStopsPastTheCallersLimit)
{
    const std::int64_t limit = 100 * 1024; // the archive has 300 KiB
    for (bool noSize : {false, true}) {
        SCOPED_TRACE(noSize ? "without SIZE: stopped while receiving" : "with SIZE: refused before the data");
        startAndConnect({.noSize = noSize});
        WorkLog log;
        client_.setEvents(log.events());
        try {
            client_.download("atualizacao/Morlidex.rar", local_ / "Morlidex.rar", FtpClient::Completion::Confirmed,
                             limit);
            ADD_FAILURE() << "downloaded";
        } catch (const FtpError& e) {
            EXPECT_EQ(e.kind(), FtpError::Kind::TooLarge) << e.what();
        }
        // Removes the handlers before this pass's log goes out of scope, since the next pass
        // connects again and would report statuses to the log.
        client_.setEvents({});
        std::int64_t received = 0;
        for (const auto& step : log.steps)
            received = std::max(received, step.first);
        if (noSize)
            EXPECT_LE(received, limit + 64 * 1024) << "stops soon after the limit";
        else
            EXPECT_EQ(received, 0) << "no data asked for";
        // The local folder must stay empty, which also rules out a partial temporary file.
        EXPECT_TRUE(fs::is_empty(local_));
        client_.disconnect();
    }
    // At the limit exactly: downloaded.
    startAndConnect({.noSize = true});
    // A limit equal to the file's size is accepted, so the limit itself is allowed.
    client_.download("atualizacao/Morlidex.rar", local_ / "Morlidex.rar", FtpClient::Completion::Confirmed,
                     static_cast<std::int64_t>(archive_.size()));
    EXPECT_EQ(readFile(local_ / "Morlidex.rar"), archive_);
}

TEST_F(FtpClientTest, ARefusalCarriesTheServersReplyCode)
{
    startAndConnect();
    client_.changeDir("arquivos");
    // The unary + turns each captureless lambda into a plain function pointer. Both then share one
    // type and fit in one initializer list.
    for (auto op : {+[](FtpClient&c, const fs::path&) { c.size("nao-existe.xml"); },
                    +[](FtpClient&c, const fs::path&l) {
                        c.download("nao-existe.xml", l / "x.xml", FtpClient::Completion::Confirmed);
                    }}) {
        try {
            op(client_, local_);
            ADD_FAILURE() << "no error";
        } catch (const FtpError& e) {
            // 550 is the FTP reply for an unavailable file. Both SIZE and a confirmed download
            // must expose it through reply(), with Kind::Failed.
            EXPECT_EQ(e.reply(), 550) << e.what();
            EXPECT_EQ(e.kind(), FtpError::Kind::Failed);
        }
    }
}

// Later relative names resolve inside the folder changeDir entered. A failed changeDir keeps the
// previous folder. ".." and the absolute "/" are also followed.
TEST_F(FtpClientTest, ChangeDirTakesLaterNamesInThatFolder)
{
    startAndConnect();
    writeFile(root_ / "arquivos" / "D-12342021.xml", "<FDBS/>");
    client_.changeDir("arquivos");
    EXPECT_EQ(client_.currentDir(), "/arquivos");
    EXPECT_EQ(client_.size("D-12342021.xml"), std::optional<std::int64_t>(7));
    EXPECT_THROW(client_.changeDir("nao-existe"), FtpError);
    EXPECT_EQ(client_.currentDir(), "/arquivos");
    client_.changeDir("../atualizacao");
    EXPECT_EQ(client_.currentDir(), "/atualizacao");
    client_.changeDir("/");
    EXPECT_EQ(client_.currentDir(), "/");
}

// store() uploads under the local file's own name into the current remote folder. The remote P
// file is older and longer, so exact equality proves it was replaced.
TEST_F(FtpClientTest, StoreCreatesOrReplacesUnderTheFilesOwnName)
{
    startAndConnect();
    client_.changeDir("arquivos");
    writeFile(root_ / "arquivos" / "P-12342021.xml", std::string(10000, 'o')); // older and longer
    writeFile(local_ / "D-12342021.xml", "documentos");
    writeFile(local_ / "P-12342021.xml", "viagens");
    WorkLog log;
    client_.setEvents(log.events());
    client_.store(local_ / "D-12342021.xml");
    client_.store(local_ / "P-12342021.xml");
    EXPECT_EQ(readFile(root_ / "arquivos" / "D-12342021.xml"), "documentos");
    EXPECT_EQ(readFile(root_ / "arquivos" / "P-12342021.xml"), "viagens");
    // One begin per store. The last step, (7, 7), is the length of "viagens", the second upload.
    EXPECT_EQ(log.begins, 2);
    ASSERT_FALSE(log.steps.empty());
    EXPECT_EQ(log.steps.back(), Step(7, 7));
    EXPECT_THROW(client_.store(local_ / "nao-existe.xml"), FtpError);
}

// "." and ".." are left out, a name with a space stays whole, and an empty folder yields an empty
// vector.
TEST_F(FtpClientTest, ListNamesFilesAndFoldersWithoutDotEntries)
{
    startAndConnect();
    fs::create_directories(root_ / "arquivos" / "sub");
    writeFile(root_ / "arquivos" / "D-1.xml", "a");
    writeFile(root_ / "arquivos" / "leia me.txt", "b");
    client_.changeDir("arquivos");
    auto names = client_.list();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"D-1.xml", "leia me.txt", "sub"}));
    client_.changeDir("sub");
    EXPECT_TRUE(client_.list().empty());
}

TEST_F(FtpClientTest, RemoveDeletesTheNamedFile)
{
    startAndConnect();
    writeFile(root_ / "arquivos" / "D-1.xml", "a");
    writeFile(root_ / "arquivos" / "P-1.xml", "b");
    client_.changeDir("arquivos");
    client_.remove("D-1.xml");
    EXPECT_EQ(entriesOf(root_ / "arquivos"), std::set<std::string>{"P-1.xml"});
    EXPECT_EQ(client_.list(), std::vector<std::string>{"P-1.xml"});
    // A second remove of the same file fails, because the file is already gone.
    EXPECT_THROW(client_.remove("D-1.xml"), FtpError);
}

// The name mixes a space, '#', "%25", ";type=a" and non-ASCII letters, all of which have meanings
// in an FTP URL. They must reach the server, the listing and the local file literally.
TEST_F(FtpClientTest, NamesWithBlanksAndSignsTravelUnchanged)
{
    startAndConnect();
    client_.changeDir("arquivos");
    const std::string name = "a b#c%25;type=a ção.xml";
    writeFile(local_ / name, "conteudo");
    client_.store(local_ / name);
    EXPECT_EQ(readFile(root_ / "arquivos" / name), "conteudo");
    EXPECT_EQ(client_.list(), std::vector<std::string>{name});
    fs::remove(local_ / name);
    client_.downloadInto(name, local_);
    EXPECT_EQ(readFile(local_ / name), "conteudo");
    client_.remove(name);
    EXPECT_TRUE(fs::is_empty(root_ / "arquivos"));
}

// Each name would leave the target folder or is not a plain file name. Both isSafeLocalName and
// downloadInto must refuse it.
TEST_F(FtpClientTest, DownloadIntoRefusesNamesThatLeaveTheFolder)
{
    startAndConnect();
    writeFile(root_ / "segredo.txt", "fora");
    writeFile(root_ / "arquivos" / "D-1.xml", "dentro");
    client_.changeDir("arquivos");
    for (const std::string name : {"../segredo.txt", "..", ".", "", "sub/D-1.xml", "/segredo.txt", "a\\b.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FtpClient::isSafeLocalName(name));
        EXPECT_THROW(client_.downloadInto(name, local_ / "in"), FtpError);
    }
    // The target local_/in must not even be created, and nothing else may appear beside root and
    // local.
    EXPECT_EQ(entriesOf(dir_), (std::set<std::string>{"local", "root"}));
    EXPECT_TRUE(fs::is_empty(local_));
    // downloadInto returns the path it wrote to: the folder joined with the remote name.
    EXPECT_EQ(client_.downloadInto("D-1.xml", local_), local_ / "D-1.xml");
    EXPECT_EQ(readFile(local_ / "D-1.xml"), "dentro");
}

// A CR LF inside a name must not end the command and start a second one. keep.xml surviving shows
// the injected DELE never ran.
TEST_F(FtpClientTest, ALineBreakInARemoteNameCannotAddACommand)
{
    startAndConnect();
    writeFile(root_ / "arquivos" / "keep.xml", "x");
    client_.changeDir("arquivos");
    EXPECT_THROW(client_.remove("nothing\r\nDELE keep.xml"), FtpError);
    EXPECT_THROW(client_.download("x\nDELE keep.xml", local_ / "x"), FtpError);
    EXPECT_TRUE(fs::exists(root_ / "arquivos" / "keep.xml"));
}

TEST_F(FtpClientTest, ReadOnlyAccountRefusesStoreAndDeleteWithTheServersText)
{
    startAndConnect({.perm = "elr"});
    client_.changeDir("arquivos");
    writeFile(local_ / "D-1.xml", "a");
    try {
        client_.store(local_ / "D-1.xml");
        FAIL() << "store must fail";
    } catch (const FtpError& e) {
        // Matching "55" accepts any 55x refusal reply from the server.
        EXPECT_NE(std::string(e.what()).find("55"), std::string::npos) << e.what();
    }
    writeFile(root_ / "arquivos" / "P-1.xml", "b");
    EXPECT_THROW(client_.remove("P-1.xml"), FtpError);
    EXPECT_EQ(entriesOf(root_ / "arquivos"), std::set<std::string>{"P-1.xml"});
}

// Only the progress handler, the third of the four, is set. It throws once data has arrived.
TEST_F(FtpClientTest, AnErrorThrownByTheWorkHandlerEndsTheTransfer)
{
    startAndConnect();
    struct Stop {};
    client_.setEvents({{},
                       {},
                       [](std::int64_t done, std::int64_t) {
                           if (done > 0)
                               throw Stop{};
                       },
                       {}});
    // The handler's own exception type reaches the caller unchanged, and no partial file is left
    // behind.
    EXPECT_THROW(client_.download("atualizacao/Morlidex.rar", local_ / "Morlidex.rar"), Stop);
    EXPECT_TRUE(fs::is_empty(local_));
    client_.setEvents({});
    // The session stays usable after the aborted transfer.
    EXPECT_EQ(client_.size("atualizacao/Morlidex.rar"), std::optional<std::int64_t>(archive_.size()));
}
