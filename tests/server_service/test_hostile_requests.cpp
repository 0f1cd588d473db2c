// Broken and hostile requests against the real service on a loopback port: bounded
// headers, whole bodies only, checked content codings, capped connections and JSON refusals.
#include "RawHttp.h"
#include "ServiceTest.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace servicetest;
using namespace std::chrono_literals;

namespace {

// Starts the real HTTP service on a loopback port and sends it broken or abusive requests as raw
// bytes through RawConnection and exchange. Each case then checks the status code, that every
// refusal carries a JSON error object with the utf-8 charset, and that the SQLite tables doc or
// feriados gained no rows from refused requests. Most tests loop over a table of cases against one
// running service, so the service must keep serving after each refusal. Some tests tune Config
// limits and watch peak memory or thread count to show those limits hold. The last test blocks
// event handlers behind a Gate to keep connections busy on demand.
const std::string kAuth = basicAuth("Admin", "s3cr:et");

// Builds an encoded Apply for table doc with count insert records, all with the same numero and
// with valor set to the record's index; for example, count 250 yields 250 rows once written, which
// is the count the whole-body test expects.
std::string applyOfInserts(int count, const std::string& numero)
{
    wire::Request apply;
    apply.op = wire::Operation::Apply;
    apply.changes.table = "doc";
    for (int i = 0; i < count; ++i) {
        wire::ChangeRecord rec;
        rec.values = {{"numero", numero}, {"valor", double(i)}};
        apply.changes.records.push_back(rec);
    }
    return wire::encodeRequest(apply);
}

// The refusal's body is the pooler's error object, with the charset the protocol promises.
void expectJsonRefusal(const std::string& answer, const std::string& what)
{
    // A failed ASSERT inside this void helper returns only from the helper, so the calling test
    // still goes on to its next case. The body is decoded as an Echo response whatever the request
    // was.
    EXPECT_EQ(headerOf(answer, "Content-Type"), "application/json; charset=utf-8") << what;
    wire::Response r;
    ASSERT_NO_THROW(r = wire::decodeResponse(wire::Operation::Echo, bodyOf(answer))) << what << ": " << answer;
    EXPECT_FALSE(r.ok) << what;
    EXPECT_FALSE(r.error.empty()) << what;
}

} // namespace

// No credentials in the first three cases, yet they expect 431 rather than 401, so the head limits
// apply before authentication. The last two cases show that exactly 100 header lines are still
// accepted.
TEST(HostileRequests, HeadersAreBoundedInCountAndSizeBeforeAuthentication)
{
    ProgramFolder folder;
    RunningService running(folder);
    std::string hundred, hundredAndOne;
    // 99 pad lines plus Host make 100 header lines, and hundredAndOne adds one more for 101. In
    // the credentials case, Authorization takes Host's place, so the count stays 100.
    for (int i = 0; i < 99; ++i)
        hundred += "X-Pad-" + std::to_string(i) + ": v\r\n";
    hundredAndOne = hundred + "X-Pad-last: v\r\n";
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"101 headers", "GET /pooler HTTP/1.1\r\nHost: t\r\n" + hundredAndOne + "\r\n", 431},
        {"one header of 20,000 bytes",
         "GET /pooler HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"a head that never ends", "GET /pooler HTTP/1.1\r\n" + std::string(40000, 'b'), 431},
        {"100 headers without credentials", "GET /pooler HTTP/1.1\r\nHost: t\r\n" + hundred + "\r\n", 401},
        {"100 headers with credentials", "GET /nada HTTP/1.1\r\nAuthorization: " + kAuth + "\r\n" + hundred + "\r\n",
         404},
    };
    for (const auto& c : cases) {
        const std::string answer = exchange(running.port(), c.request);
        // The answer is cut to 200 bytes in the failure message so that a large reply does not
        // flood the log.
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer.substr(0, 200);
        expectJsonRefusal(answer, c.what);
    }
}

// Eight clients at once each try to push up to about 20 MB of head. The server must close every
// one of them, and peak resident memory (VmHWM) must grow by less than 30 MiB, far below the
// roughly 160 MB the heads would total.
TEST(HostileRequests, UnauthenticatedClientsSendingEndlessHeadersLeaveMemoryFlat)
{
    ProgramFolder folder;
    RunningService running(folder);
    const long peakBefore = procStatusKb("VmHWM");
    constexpr int kClients = 8;
    // Each line is 1,012 bytes ("X-Filler: ", 1000 x's and CRLF). The 64 lines make one block of
    // about 64 KB, and 20000 / 64 = 312 blocks per client.
    const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    std::string block;
    for (int i = 0; i < 64; ++i)
        block += line;
    std::atomic<int> ended{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&] {
            RawConnection c(running.port());
            c.send("POST /pooler HTTP/1.1\r\nHost: t\r\n");
            // Up to 20,000 headers of 1 KB (20 MB) unless the server closes first.
            for (int i = 0; i < 20000 / 64; ++i)
                if (!c.send(block))
                    break;
            // If readAll ends before its 5 s limit, the server has closed the connection, and only
            // then does the client count in ended.
            c.readAll(5s);
            if (!c.timedOut())
                ++ended;
        });
    for (auto& th : clients)
        th.join();
    EXPECT_EQ(ended.load(), kClients) << "the server kept connections that sent an endless head";
    const long grownKb = procStatusKb("VmHWM") - peakBefore;
    // 30 * 1024 kB is 30 MiB.
    EXPECT_LT(grownKb, 30 * 1024) << "peak memory grew by " << grownKb << " kB";
}

// A body shorter than its Content-Length, or a gzip body whose trailer is missing, wrong or
// followed by extra bytes, must write nothing. Only the same body sent whole and valid writes its
// 250 rows.
TEST(HostileRequests, AnApplyIsServedOnlyWhenItsWholeBodyArrivedAndChecksOut)
{
    ProgramFolder folder;
    RunningService running(folder);
    const std::string body = applyOfInserts(250, "H");
    const std::string gz = wire::gzipCompress(body);
    // XORs one byte, counted fromEnd from the end, with 0x55. In gzip the last 8 bytes are the
    // CRC-32 and then the length, 4 bytes each, so fromEnd 8 hits the first CRC byte and fromEnd 2
    // hits the third length byte.
    auto flipped = [](std::string s, std::size_t fromEnd) {
        s[s.size() - fromEnd] ^= 0x55;
        return s;
    };
    const std::string gzipHeader = "Content-Encoding: gzip\r\n";
    const struct {
        const char* what;
        std::string request;
        bool closeEarly; // the client stops sending before the declared length
        // Status 0 goes with closeEarly: the declared length is the full size but fewer bytes are
        // sent and then the sending side is shut. The server sees end of stream before the body is
        // complete and must close without answering.
        int status;      // 0: no answer at all
    } cases[] = {
        {"a plain body cut short", poolerPost(body.substr(0, body.size() / 2), "", body.size()), true, 0},
        {"a gzip body cut short", poolerPost(gz.substr(0, gz.size() - 3), gzipHeader, gz.size()), true, 0},
        {"a gzip body without its trailer", poolerPost(gz.substr(0, gz.size() - 8), gzipHeader), false, 400},
        {"a gzip body with a wrong CRC", poolerPost(flipped(gz, 8), gzipHeader), false, 400},
        {"a gzip body with a wrong length", poolerPost(flipped(gz, 2), gzipHeader), false, 400},
        {"a gzip body with data after its end", poolerPost(gz + "garbage", gzipHeader), false, 400},
    };
    for (const auto& c : cases) {
        RawConnection conn(running.port());
        conn.send(c.request);
        // Shutting only the sending side still lets the client read whatever the server answers.
        if (c.closeEarly)
            conn.closeSending();
        const std::string answer = conn.readAll(10s);
        // Whether it answers or just closes, the server must end the connection within 10 s.
        EXPECT_FALSE(conn.timedOut()) << c.what;
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer;
        if (c.status)
            expectJsonRefusal(answer, c.what);
        // The row count is checked after each case, so a case that wrote anything is named in the
        // failure.
        EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc"), "0") << c.what << " wrote rows";
    }
    // The same body whole is written.
    const std::string answer = exchange(running.port(), poolerPost(gz, gzipHeader));
    ASSERT_EQ(statusOf(answer), 200) << answer;
    EXPECT_TRUE(wire::decodeResponse(wire::Operation::Apply, bodyOf(answer)).ok);
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc"), "250");
}

TEST(HostileRequests, ABodyOverTheLimitIsRefusedWith413BeforeItIsRead)
{
    ProgramFolder folder;
    RunningService running(folder);
    // Declared one byte over 64 MiB and never sent: the answer comes at once.
    const std::string answer = exchange(running.port(), poolerPost("", "", (64u << 20) + 1), 5s);
    EXPECT_EQ(statusOf(answer), 413) << answer;
    expectJsonRefusal(answer, "64 MiB + 1");
}

// Content-Encoding names match regardless of letter case and with trailing blanks, and x-gzip
// counts as gzip. A list of codings, a repeated header, br and deflate are all refused with 415.
TEST(HostileRequests, ContentCodingsAreMatchedWithoutRegardToLetterCaseAndOthersAre415)
{
    ProgramFolder folder;
    RunningService running(folder);
    const std::string body = wire::encodeRequest(readRequest("select 1 as um"));
    const std::string gz = wire::gzipCompress(body);
    const struct {
        std::string header;
        bool gzip;
        int status;
    } cases[] = {
        {"Content-Encoding: GZIP\r\n", true, 200},
        {"Content-Encoding: Gzip \r\n", true, 200},
        {"Content-Encoding: x-gzip\r\n", true, 200},
        {"Content-Encoding: identity\r\n", false, 200},
        {"Content-Encoding: br\r\n", false, 415},
        {"Content-Encoding: deflate\r\n", true, 415},
        {"Content-Encoding: gzip, identity\r\n", true, 415},
        {"Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", true, 415},
    };
    for (const auto& c : cases) {
        // c.gzip chooses between the compressed and the plain bytes of the same read request.
        const std::string answer = exchange(running.port(), poolerPost(c.gzip ? gz : body, c.header));
        EXPECT_EQ(statusOf(answer), c.status) << c.header << answer;
        if (c.status == 200)
            EXPECT_TRUE(wire::decodeResponse(wire::Operation::Read, bodyOf(answer)).ok) << c.header;
        else
            expectJsonRefusal(answer, c.header);
    }
}

// Heads whose body length could be read more than one way are refused before any body is used; the
// doc count at the end shows that no apply ran.
TEST(HostileRequests, FramingThatCanBeReadTwoWaysIsRefused)
{
    ProgramFolder folder;
    RunningService running(folder);
    const std::string body = applyOfInserts(1, "F");
    // start ends with a full header line, so each case appends its own framing headers after it.
    const std::string start = "POST /pooler HTTP/1.1\r\nHost: t\r\nAuthorization: " + kAuth + "\r\n";
    const std::string n = std::to_string(body.size());
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"two equal Content-Length", start + "Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n\r\n" + body,
         400},
        {"two different Content-Length", start + "Content-Length: 5\r\nContent-Length: " + n + "\r\n\r\n" + body, 400},
        {"a signed Content-Length", start + "Content-Length: +" + n + "\r\n\r\n" + body, 400},
        {"Transfer-Encoding", start + "Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n\r\n" + body, 411},
        {"a header without a colon", start + "Broken header\r\nContent-Length: " + n + "\r\n\r\n" + body, 400},
        {"a folded header", start + "X-A: 1\r\n  folded\r\nContent-Length: " + n + "\r\n\r\n" + body, 400},
        {"another protocol version", "POST /pooler HTTP/2.0\r\nHost: t\r\n\r\n", 505},
    };
    for (const auto& c : cases) {
        const std::string answer = exchange(running.port(), c.request);
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer;
        expectJsonRefusal(answer, c.what);
    }
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc"), "0");
}

// Covers the routing and decoding refusals: a wrong method on /pooler gets 405, a trailing slash
// or an unknown path gets 404, and no credentials gets 401 even with a body. With credentials,
// "{}" fails to decode as a pooler request and gets 400.
TEST(HostileRequests, EveryNon200AnswerCarriesTheJsonErrorAndTheCharset)
{
    ProgramFolder folder;
    RunningService running(folder);
    // Connection: close makes the server end each exchange after its answer.
    const std::string auth = "Authorization: " + kAuth + "\r\nConnection: close\r\n";
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"GET /pooler HTTP/1.1\r\n" + auth + "\r\n", 405},
        {"PUT /pooler HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n", 405},
        {"POST /pooler/ HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n", 404},
        {"GET /nada HTTP/1.1\r\n" + auth + "\r\n", 404},
        {"GET /a/b/c HTTP/1.1\r\n" + auth + "\r\n", 404},
        {"GET /cadastros/Nada HTTP/1.1\r\n" + auth + "\r\n", 404},
        {"POST /pooler HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 401},
        {"POST /pooler HTTP/1.1\r\n" + auth + "Content-Length: 2\r\n\r\n{}", 400},
    };
    for (const auto& c : cases) {
        const std::string answer = exchange(running.port(), c.request);
        // The request line alone labels a failing case.
        const std::string line = c.request.substr(0, c.request.find("\r\n"));
        EXPECT_EQ(statusOf(answer), c.status) << line << ": " << answer;
        expectJsonRefusal(answer, line);
    }
}

// 40 clients keep their heads open by dripping a header line every 200 ms. With maxConnections 8
// and headTimeout 1.5 s, an authenticated echo on a new connection must be served within 1 s, all
// slow clients must be dropped by the deadline, and the thread count must stay near the cap.
TEST(HostileRequests, SlowHeadsAreCappedAndDroppedWhileAnAuthenticatedClientIsServed)
{
    ProgramFolder folder;
    RunningService running(folder, [](srv::HttpService::Config& c) {
        c.maxConnections = 8;
        c.headTimeout = 1500ms;
    });
    // Baseline for the thread growth checked at the end.
    const int threadsBefore = threadCount();
    // 40 clients that drip a header line every 200 ms and never end their head.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawConnection>(running.port()));
        // Only the request line is sent; the blank line that ends the head never comes.
        slow.back()->send("GET /pooler HTTP/1.1\r\n");
    }
    std::atomic<bool> dripping{true};
    std::atomic<int> maxThreads{0};
    // A line every 200 ms keeps each head making progress, so only a deadline for the whole head
    // can drop these clients. The same loop samples the thread count while they are held.
    std::thread drip([&] {
        while (dripping) {
            for (auto& c : slow)
                c->send("X-Drip: 1\r\n");
            // Only this thread writes maxThreads, so a separate load and store gives the running
            // maximum.
            maxThreads = std::max(maxThreads.load(), threadCount());
            std::this_thread::sleep_for(200ms);
        }
    });
    // 300 ms lets the slow connections be taken in and start dripping before the echo arrives.
    std::this_thread::sleep_for(300ms);

    // An authenticated client on a new connection is served at once.
    wire::Request echo;
    echo.op = wire::Operation::Echo;
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = exchange(running.port(), poolerPost(wire::encodeRequest(echo)), 3s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_LT(took, 1s);

    // Past the head deadline every slow client has been dropped.
    std::this_thread::sleep_for(2500ms);
    dripping = false;
    drip.join();
    int stillOpen = 0;
    for (auto& c : slow) {
        // A read that times out means the server still holds that connection open.
        c->readAll(200ms);
        stillOpen += c->timedOut() ? 1 : 0;
    }
    EXPECT_EQ(stillOpen, 0);
    // A thread per connection would show about 40 more; the slack covers the echo's own
    // connection and threads that ended but are still counted on a loaded machine.
    EXPECT_LE(maxThreads.load() - threadsBefore, 8 + 6) << "one thread per connection beyond the cap";
    // Once the slow clients are dropped and the echo's exchange has ended, no connection remains
    // counted.
    EXPECT_EQ(running.service().openConnections(), 0u);
}

TEST(HostileRequests, AHeadThatDoesNotArriveInTimeGets408)
{
    ProgramFolder folder;
    // headTimeout of 1 s; the head below is started and never ended.
    RunningService running(folder, [](srv::HttpService::Config& c) { c.headTimeout = 1000ms; });
    RawConnection c(running.port());
    c.send("GET /pooler HTTP/1.1\r\nHost: t\r\n");
    const std::string answer = c.readAll(5s);
    // The server must answer within 5 s instead of waiting for the head.
    EXPECT_FALSE(c.timedOut());
    EXPECT_EQ(statusOf(answer), 408) << answer;
    expectJsonRefusal(answer, "slow head");
}

// Each bad head is followed by a whole apply request. If the server skipped the bad header, and
// with it the Content-Length, it would serve those bytes as a second request and write a row. The
// check at 342 looks for a second status line, and the check at 344 looks for rows.
TEST(HostileRequests, MethodsAndHeaderNamesAreTokensAndValuesHoldNoControlCharacters)
{
    ProgramFolder folder;
    RunningService running(folder);
    // What follows the head is itself a whole request that writes a row: a server that does
    // not see the Content-Length would serve it as a second request.
    const std::string smuggled = poolerPost(applyOfInserts(1, "S"));
    const std::string n = std::to_string(smuggled.size());
    const std::string start = "POST /pooler HTTP/1.1\r\nHost: t\r\nAuthorization: " + kAuth + "\r\n";
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"NUL after a header name", start + "Content-Length\0: "s + n + "\r\n\r\n" + smuggled, 400},
        {"NUL inside a header name", start + "Content-\0Length: "s + n + "\r\n\r\n" + smuggled, 400},
        {"a control character in a header name", start + "Content-Length\x01: " + n + "\r\n\r\n" + smuggled, 400},
        {"a blank before the colon", start + "Content-Length : " + n + "\r\n\r\n" + smuggled, 400},
        {"a letter outside ASCII in a header name",
         start + "X-Ent\xe9te: 1\r\nContent-Length: " + n + "\r\n\r\n" + smuggled, 400},
        {"a separator in a header name", start + "X(A): 1\r\nContent-Length: " + n + "\r\n\r\n" + smuggled, 400},
        {"NUL in the method",
         "PO\0ST /pooler HTTP/1.1\r\nHost: t\r\nAuthorization: "s + kAuth + "\r\nContent-Length: " + n + "\r\n\r\n" +
             smuggled,
         400},
        // The body is a whole apply: only the refusal of the value keeps it from being written.
        {"NUL in a header value", poolerPost(applyOfInserts(1, "V"), "X-A: a\0b\r\n"s), 400},
        {"ESC in a header value", poolerPost(applyOfInserts(1, "V"), "X-A: a\x1b[0m\r\n"), 400},
        {"DEL in a header value", poolerPost(applyOfInserts(1, "V"), "X-A: a\x7f\r\n"), 400},
        {"a bare line feed in a header value", poolerPost(applyOfInserts(1, "V"), "X-A: a\nb\r\n"), 400},
        {"a bare carriage return in a header value", poolerPost(applyOfInserts(1, "V"), "X-A: a\rb\r\n"), 400},
    };
    for (const auto& c : cases) {
        const std::string answer = exchange(running.port(), c.request);
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer;
        expectJsonRefusal(answer, c.what);
        // Searching from position 1 skips the first answer's own status line, so any hit is a
        // second answer.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << c.what << ": a second answer followed";
    }
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc"), "0");
    // A tab and letters outside ASCII are allowed in a value.
    const std::string answer = exchange(running.port(), poolerPost(applyOfInserts(1, "T"), "X-A: a\tb \xe9\r\n"));
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc"), "1");
}

// Posts forms to the ProcFeriado event and expects them to be bounded to 100 fields and 64 KiB
// before they are parsed, with gzip inflated no further than that bound.
TEST(HostileRequests, AnEventsFormIsBoundedBeforeItIsParsed)
{
    ProgramFolder folder;
    // Gives the event a table to write into; its row count at 406 shows which cases were served.
    sqliteExec(folder.db(), "create table feriados (fe_id integer primary key autoincrement, fe_data date,"
                            " fe_descricao varchar(100));");
    RunningService running(folder);
    // Four fields; padded appends "&x" fields up to the requested count, so padded(101) has 97
    // extra.
    const std::string inputs = "inID=0&inDescricao=NATAL&inData=2026-12-25&inOperacao=0";
    auto padded = [&](std::size_t fields) {
        std::string form = inputs;
        for (std::size_t i = 4; i < fields; ++i)
            form += "&x";
        return form;
    };
    // Pads with "&x=" and x's until the form is exactly bytes long; for example, withBytes(65536)
    // is exactly 64 KiB.
    auto withBytes = [&](std::size_t bytes) { return inputs + "&x=" + std::string(bytes - inputs.size() - 3, 'x'); };
    std::string bomb;
    // About 4.2 million "a&" pairs: 8 MiB of empty fields.
    while (bomb.size() < (8u << 20))
        bomb += "a&";
    // A gzip body is inflated no further than the bound: one whose end (its CRC) is broken is
    // refused as too large when it would inflate past 64 KiB, before that end is reached.
    auto brokenAtItsEnd = [](std::string gz) {
        // The first CRC byte of the gzip trailer is corrupted, so the stream is refused at its end
        // whenever inflation reaches that far.
        gz[gz.size() - 8] ^= 0x55;
        return gz;
    };
    const struct {
        const char* what;
        std::string form;
        int status;
        bool gzip = false;
    } cases[] = {
        {"100 fields", padded(100), 200},
        {"101 fields", padded(101), 413},
        {"64 KiB", withBytes(64 * 1024), 200},
        {"64 KiB and one byte", withBytes(64 * 1024 + 1), 413},
        {"8 MiB of empty fields", bomb, 413},
        {"gzip of a few bytes", wire::gzipCompress(inputs), 200, true},
        {"gzip of 64 KiB", wire::gzipCompress(withBytes(64 * 1024)), 200, true},
        {"gzip of 64 KiB and 100 bytes, broken at its end",
         brokenAtItsEnd(wire::gzipCompress(withBytes(64 * 1024 + 100))), 413, true},
        {"gzip of 8 MiB, broken at its end", brokenAtItsEnd(wire::gzipCompress(withBytes(8u << 20))), 413, true},
    };
    const long peakBefore = procStatusKb("VmHWM");
    for (const auto& c : cases) {
        const std::string answer =
            exchange(running.port(),
                     "POST /cadastros/ProcFeriado HTTP/1.1\r\nHost: t\r\nAuthorization: " + kAuth +
                         "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                         (c.gzip ? "Content-Encoding: gzip\r\n" : "") +
                         "Content-Length: " + std::to_string(c.form.size()) + "\r\n\r\n" + c.form,
                     30s);
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer.substr(0, 300);
        if (c.status != 200) {
            expectJsonRefusal(answer, c.what);
            // A refusal that quoted the form would contain "a&".
            EXPECT_EQ(bodyOf(answer).find("a&"), std::string::npos) << c.what << ": the body is quoted";
        }
    }
    // Four cases expect 200 (100 fields, 64 KiB, and the two good gzip forms), each adding one
    // row.
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from feriados"), "4");
    // Parsed, the 8 MiB form took about 460 MB; the bodies themselves are a few MiB.
    const long grownKb = procStatusKb("VmHWM") - peakBefore;
    // 100 * 1024 kB is 100 MiB.
    EXPECT_LT(grownKb, 100 * 1024) << "peak memory grew by " << grownKb << " kB";
}

TEST(HostileRequests, ABodySentAByteAtATimeHasAWholeDeadline)
{
    ProgramFolder folder;
    // bodyTimeout of 1.5 s must bound the whole body, not the gap between bytes.
    RunningService running(folder, [](srv::HttpService::Config& c) { c.bodyTimeout = 1500ms; });
    const std::string body = applyOfInserts(1, "D");
    RawConnection c(running.port());
    const std::string request = poolerPost(body);
    // Sends the head alone: the request without its trailing body bytes.
    ASSERT_TRUE(c.send(request.substr(0, request.size() - body.size())));
    // One byte every 200 ms: each one would restart a wait for progress.
    std::string answer;
    bool closed = false;
    // At most 50 bytes at about 200 ms each, or about 10 s. closed turns true when a send fails or
    // a read ends early because the server closed the connection.
    for (std::size_t i = 0; i < body.size() && i < 50 && !closed; ++i) {
        closed = !c.send(body.substr(i, 1));
        answer += c.readAll(200ms);
        closed = closed || !c.timedOut();
    }
    EXPECT_TRUE(closed) << "the server still waited for the body after 10 s";
    // Answers gathered across all the reads must contain the 408.
    EXPECT_EQ(statusOf(answer), 408) << answer;
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc"), "0");
}

// Each case hides a marker in a different part of the request: path, method, Expect value, op,
// parameter type, record kind, SQL text or parameter name. No error body may contain that marker.
TEST(HostileRequests, ErrorTextsDoNotQuoteTheRequest)
{
    ProgramFolder folder;
    RunningService running(folder);
    const std::string auth = "Authorization: " + kAuth + "\r\nConnection: close\r\n";
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"GET /segredo1 HTTP/1.1\r\n" + auth + "\r\n", 404},
        {"GET /segredo2/SelFeriado HTTP/1.1\r\n" + auth + "\r\n", 404},
        {"GET /cadastros/segredo3 HTTP/1.1\r\n" + auth + "\r\n", 404},
        {"SEGREDO4 /x/y HTTP/1.1\r\n" + auth + "\r\n", 404},
        {"SEGREDO5 /pooler HTTP/1.1\r\n" + auth + "\r\n", 405},
        {"POST /pooler HTTP/1.1\r\n" + auth + "Expect: segredo6\r\nContent-Length: 2\r\n\r\n{}", 417},
        {poolerPost(R"({"pooler": "TServerMetodos.PoolerDB", "op": "segredo7"})"), 400},
        {poolerPost(R"({"pooler": "TServerMetodos.PoolerDB", "op": "read", "sql": "select 1",)"
                    R"( "params": [{"name": "a", "type": "segredo8", "value": "1"}]})"),
         400},
        {poolerPost(R"({"pooler": "TServerMetodos.PoolerDB", "op": "apply", "table": "doc", "fields": [],)"
                    R"( "records": [{"kind": "segredo9", "values": {}}]})"),
         400},
        {poolerPost(R"({"pooler": "TServerMetodos.PoolerDB", "op": "read", "sql": "SEGREDO10" x})"), 400},
        {poolerPost(R"({"pooler": "TServerMetodos.PoolerDB", "op": "read", "sql": "select 1",)"
                    R"( "params": [{"name": "segredo11", "value": true}]})"),
         400},
    };
    for (const auto& c : cases) {
        const std::string answer = exchange(running.port(), c.request);
        const std::string line = c.request.substr(0, c.request.find("\r\n"));
        EXPECT_EQ(statusOf(answer), c.status) << line << ": " << answer;
        expectJsonRefusal(answer, line);
        std::string lower = bodyOf(answer);
        // Lowercasing the body also catches the upper-case markers; the unsigned char parameter
        // keeps tolower's argument in range for bytes above 127.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(lower.find("segredo"), std::string::npos) << line << ": " << answer;
    }
}

TEST(HostileRequests, TheNewcomerAtTheCapGetsIts503WhileStillSending)
{
    ProgramFolder folder;
    // Two slots only. The two clients below send heads that declare 1000 body bytes and then send
    // nothing, so both slots stay taken.
    RunningService running(folder, [](srv::HttpService::Config& c) { c.maxConnections = 2; });
    // Two requests whose bodies have not arrived hold both slots (they are past their heads).
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<RawConnection>(running.port()));
        busy.back()->send(poolerPost("", "", 1000));
    }
    // Gives the server time to take in both busy connections before the rounds start.
    std::this_thread::sleep_for(300ms);
    for (int round = 0; round < 5; ++round) {
        RawConnection c(running.port());
        // The head and a body go out in one stream, as from a client that does not wait for
        // an interim answer. Closing over its unread bytes would reset the connection, and a
        // reset may throw away an answer the client has not read yet (RFC 9112, 9.6): the
        // server shuts its side after the answer and reads what still comes for a moment.
        EXPECT_TRUE(c.send(poolerPost(std::string(256 * 1024, ' ')))) << "round " << round;
        std::this_thread::sleep_for(200ms); // whatever the server does meets the client before it reads
        const std::string answer = c.readAll(5s);
        EXPECT_EQ(statusOf(answer), 503) << "round " << round << ": " << answer.substr(0, 200);
        if (statusOf(answer) == 503)
            expectJsonRefusal(answer, "503");
        // The 503 must arrive intact, without the connection being reset under it.
        EXPECT_FALSE(c.wasReset()) << "round " << round;
    }
}

// Each Connection value holds the close token, alone or in a list, in any letter case. The stream
// carries two requests back to back, and only the first may be answered.
TEST(HostileRequests, ConnectionCloseInAListClosesAfterTheAnswer)
{
    ProgramFolder folder;
    RunningService running(folder);
    wire::Request echo;
    echo.op = wire::Operation::Echo;
    const std::string body = wire::encodeRequest(echo);
    // Each literal is copied into a std::string for the concatenation below.
    for (const std::string connection : {"keep-alive, close", "TE,Close", "close"}) {
        const std::string one = "POST /pooler HTTP/1.1\r\nHost: t\r\nAuthorization: " + kAuth +
                                "\r\nConnection: " + connection + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
        // A second request right behind the first is not served: the connection closes first.
        const std::string answer = exchange(running.port(), one + one);
        EXPECT_EQ(statusOf(answer), 200) << connection << ": " << answer;
        // The answer announces the close.
        EXPECT_EQ(headerOf(answer, "Connection"), "close") << connection;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << connection << ": a second answer followed";
    }
}

namespace {

// Holds every request of the named events until it opens; it opens at the latest when the
// test ends, so that no request waits on it after that.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Once set, open is never cleared, so every later wait returns at once.
    bool open = false;

    // open is set under the mutex before notify_all, so a waiter checking its predicate cannot
    // miss the change.
    void letThrough()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a gate that opened before wait was called, and spurious
        // wakeups.
        changed.wait(lock, [this] { return open; });
    }
};

// Opens the gate from its destructor. Declared after the service in the test, it is destroyed
// first, so handlers blocked in wait are released before the service is torn down, even when an
// ASSERT ends the test early.
struct OpensAtTheEnd {
    std::shared_ptr<Gate> gate;
    ~OpensAtTheEnd() { gate->letThrough(); }
};

} // namespace

// With every connection serving a request, a newcomer is refused with 503 and nobody is
// dropped for it; the cap is exact: N busy connections are all served, the N+1th is refused.
TEST(HostileRequests, WithEveryConnectionBusyANewcomerGets503AndTheCapIsExact)
{
    // Runs once with a cap of 1 and once with a cap of 3.
    for (const std::size_t cap : {1u, 3u}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        ProgramFolder folder;
        // Built directly rather than through RunningService, so the dispatcher is set before the
        // service starts.
        srv::HttpService service(folder.settings().string());
        const auto gate = std::make_shared<Gate>();
        // Every event call blocks until the gate opens, then answers 200 with "passou " and the
        // event's name.
        service.setEventDispatcher([gate](srv::TServerMetodos&, const srv::EventCall& call) {
            gate->wait();
            return std::optional<srv::EventAnswer>(srv::EventAnswer{200, "passou " + call.event});
        });
        // Same credentials as kAuth, with maxConnections set to this round's cap.
        const int port = testsupport::startOnLoopback(service, "Admin", "s3cr:et",
                                                      [cap](srv::HttpService::Config& c) { c.maxConnections = cap; });
        const OpensAtTheEnd opener{gate};

        std::vector<std::unique_ptr<RawConnection>> busy;
        for (std::size_t i = 1; i <= cap; ++i) {
            busy.push_back(std::make_unique<RawConnection>(port));
            // Each busy connection asks for event E<i>; Connection: close lets readAll end at that
            // answer.
            busy.back()->send("GET /espera/E" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\nAuthorization: " + kAuth +
                              "\r\nConnection: close\r\n\r\n");
            // Taken in, not refused: the server counts it among those serving a request.
            ASSERT_TRUE(eventually([&] { return service.busyConnections() == i; }, 10s))
                << service.busyConnections() << " busy of " << i;
        }
        EXPECT_EQ(service.openConnections(), cap);

        wire::Request echo;
        echo.op = wire::Operation::Echo;
        // Connection number cap + 1.
        const std::string refused = exchange(service.port(), poolerPost(wire::encodeRequest(echo)));
        EXPECT_EQ(statusOf(refused), 503) << refused;
        expectJsonRefusal(refused, "503");
        // Refusing the newcomer must not cost any busy connection its place.
        EXPECT_EQ(service.busyConnections(), cap) << "a busy connection was dropped for the newcomer";

        // Releases every blocked handler at once.
        gate->letThrough();
        for (std::size_t i = 1; i <= cap; ++i) {
            const std::string answer = busy[i - 1]->readAll(10s);
            EXPECT_EQ(statusOf(answer), 200) << answer;
            // Each connection gets its own event's answer, E1 to E<cap>.
            EXPECT_EQ(bodyOf(answer), "passou E" + std::to_string(i));
        }
        // Slots free again: a newcomer is served.
        EXPECT_EQ(statusOf(exchange(service.port(), poolerPost(wire::encodeRequest(echo)))), 200);
    }
}
