// The reference web service over real HTTP on loopback, called through the client's
// own HTTP transport, with its SQLite file on disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ChildProcess.h"
#include "HttpClient.h"
#include "RawHttp.h"
#include "WebService.h"
#include "WebServiceStore.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using transport::HttpClient;

namespace {

// The order of members after "id" that the look-up must return. ordered_json keeps the order in
// which the service wrote them.
const std::vector<std::string> kBodyOrder{"empenho",      "op",    "idorgao",  "idexecutor", "idtomador",
                                          "idfinalidade", "valor", "abertura", "retirada",   "ano"};

// The commitment body as the client writes it: one line, string values, keys in order, CRLF.
std::string body(const std::vector<std::pair<std::string, std::string>>& members)
{
    // A comma goes before every member but the first, since "{" alone has size 1. For example,
    // {"a","1"},{"b","2"} gives {"a":"1","b":"2"} followed by CRLF. Values go in as they are,
    // without escaping.
    std::string out = "{";
    for (const auto& [k, v] : members)
        out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":\"" + v + "\"");
    return out + "}\r\n";
}

std::vector<std::pair<std::string, std::string>> commitment(const std::string& id, const std::string& empenho,
                                                            const std::string& valor)
{
    std::vector<std::pair<std::string, std::string>> m;
    // An empty id leaves the member out, as an update sends it; the request number then comes from
    // the path.
    if (!id.empty())
        m.emplace_back("id", id);
    m.insert(m.end(), {{"empenho", empenho},
                       {"op", "456"},
                       {"idorgao", "3"},
                       {"idexecutor", "1234"},
                       {"idtomador", "5678"},
                       {"idfinalidade", "2"},
                       {"valor", valor},
                       {"abertura", "2024-03-05"},
                       {"retirada", "2024-03-10"},
                       {"ano", "2024"}});
    return m;
}

std::vector<std::string> keysOf(const ordered_json& j)
{
    std::vector<std::string> keys;
    // Iterating an ordered_json visits members in insertion order, so the vector shows the order
    // the service answered.
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

fs::path makeTempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "webservice-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

class WebServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a folder of its own, so no test sees another's database file.
        dir_ = makeTempDir();
        store_ = std::make_unique<webservice::Store>((dir_ / "ws.db").string());
        store_->addUser("maria", "s3nha forte", "MARIA DA SILVA", "1");
        store_->addUser("jose", "outra", "JOSE SOUZA", "2");
        // This user exists but is inactive. It is one of the four hashed rows counted in the
        // password-storage test.
        store_->addUser("inativo", "s3nha", "FULANO INATIVO", "2");
        store_->setActive("inativo", false);
        service_ = std::make_unique<webservice::WebService>(*store_);
        // Port 0 lets the service choose a free port, which start returns. base_ ends in a slash
        // so paths are appended directly.
        base_ = "http://127.0.0.1:" + std::to_string(service_->start("127.0.0.1", 0)) + "/";
    }
    void TearDown() override
    {
        http_.reset(); // closes the kept-alive connection, so the service stops at once
        // The service was built on *store_ by reference, so it goes before the store.
        service_.reset();
        store_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    ordered_json login(const std::string& user, const std::string& password)
    {
        // Both segments go through HttpClient::escape, so slashes, blanks and percent signs in a
        // name or password stay inside their own segment.
        auto r = http_->get(base_ + "usuario/" + HttpClient::escape(user) + "/" + HttpClient::escape(password),
                            {{"Accept", "application/json"}});
        // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns
        // a value. The body is parsed either way.
        EXPECT_EQ(r.status, 200);
        return ordered_json::parse(r.body);
    }
    transport::HttpResponse get(const std::string& path) { return http_->get(base_ + path); }
    transport::HttpResponse put(const std::string& path, const std::string& b)
    {
        return http_->put(base_ + path, b, "application/json");
    }
    transport::HttpResponse post(const std::string& b)
    {
        return http_->post(base_ + "empenho/", b, "application/json");
    }

    fs::path dir_;
    std::unique_ptr<webservice::Store> store_;
    std::unique_ptr<webservice::WebService> service_;
    std::string base_;
    // Each test starts with a fresh client. Tests that need the connection gone reset it early.
    std::unique_ptr<HttpClient> http_ = std::make_unique<HttpClient>();
};

} // namespace

TEST_F(WebServiceTest, LoginAnswersTheMembersTheClientReads)
{
    ordered_json j = login("maria", "s3nha forte");
    // Exact key order, not just the presence of the keys.
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"iduser", "ativo", "nome", "nivel"}));
    EXPECT_TRUE(j["iduser"].is_number_integer());
    EXPECT_NE(j["iduser"].get<int>(), 0);
    EXPECT_EQ(j["ativo"], 1);
    EXPECT_EQ(j["nome"], "MARIA DA SILVA");
    EXPECT_EQ(j["nivel"], "1");
    EXPECT_NE(login("jose", "outra")["iduser"], j["iduser"]);
}

TEST_F(WebServiceTest, RefusedLoginsAnswerIdUserZero)
{
    struct Case {
        const char* user;
        const char* password;
    };
    // The cases are a wrong password, the password in another case, the name in another case, an
    // unknown name, and another user's password. Each gets 200 with zeroed members, not an error
    // status.
    for (Case c : {Case{"maria", "errada"},
                   {"maria", "S3NHA FORTE"},
                   {"MARIA", "s3nha forte"},
                   {"ninguem", "s3nha forte"},
                   {"jose", "s3nha forte"}}) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        ordered_json j = login(c.user, c.password);
        EXPECT_EQ(j["iduser"], 0);
        EXPECT_EQ(j["ativo"], 0);
        EXPECT_EQ(j["nome"], "");
    }
    // Empty segments: no user, no password.
    for (const char* path : {"usuario//s3nha%20forte", "usuario/maria/"}) {
        // These paths are sent as written; "%20" is the encoded blank.
        auto r = get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(ordered_json::parse(r.body)["iduser"], 0) << path;
    }
}

TEST_F(WebServiceTest, InactiveUserIsKnownButNotActive)
{
    // An inactive user passes the check and gets an id; only ativo tells it apart.
    ordered_json j = login("inativo", "s3nha");
    EXPECT_NE(j["iduser"], 0);
    EXPECT_EQ(j["ativo"], 0);
    // The change shows on the next login, without restarting the service.
    store_->setActive("inativo", true);
    EXPECT_EQ(login("inativo", "s3nha")["ativo"], 1);
}

TEST_F(WebServiceTest, NamesAndPasswordsWithSlashPercentAndBlanksArriveWhole)
{
    // The name and password contain '/', '?', '#', '%', blanks and '+'. All of them must survive
    // escaping and decoding unchanged.
    store_->addUser("ana/b 100%", "a/b?c#d%e f+g", "ANA", "2");
    ordered_json j = login("ana/b 100%", "a/b?c#d%e f+g");
    EXPECT_NE(j["iduser"], 0);
    EXPECT_EQ(j["ativo"], 1);
    EXPECT_EQ(j["nome"], "ANA");
    // Non-ASCII letters and control characters must arrive whole too.
    store_->addUser("joão", "linha\nquebra\tç", "JOÃO", "1");
    ordered_json joao = login("joão", "linha\nquebra\tç");
    EXPECT_NE(joao["iduser"], 0);
    EXPECT_EQ(joao["nome"], "JOÃO");
    // A password that only looks the same once decoded twice is another password.
    EXPECT_EQ(login("ana/b 100%", "a%2Fb?c#d%e f+g")["iduser"], 0);
    // Sent without encoding, the "/" splits the path: not a login call at all.
    EXPECT_EQ(get("usuario/ana/b/x").status, 404);
    // "%zz" is not a valid percent escape, so the service answers 400 instead of looking anyone
    // up.
    EXPECT_EQ(get("usuario/maria/%zz").status, 400);
}

TEST_F(WebServiceTest, TheDatabaseHoldsNoClearPassword)
{
    store_->addUser("pedro", "Segredo-Claro-123", "PEDRO", "2");
    EXPECT_NE(login("pedro", "Segredo-Claro-123")["iduser"], 0);
    // Client, service and store are closed in the order TearDown uses, so nothing holds the files
    // open while they are scanned.
    http_.reset();
    service_.reset();
    store_.reset(); // closes the file, with everything written
    // Every file in the folder is scanned, which includes any WAL or journal file beside ws.db. A
    // clear password in any of them fails the test.
    for (const auto& e : fs::directory_iterator(dir_)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const char* pw : {"Segredo-Claro-123", "s3nha forte", "outra"})
            EXPECT_EQ(bytes.find(pw), std::string::npos) << pw << " in " << e.path();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "ws.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT senha_hash FROM usuario", -1, &st, nullptr), SQLITE_OK);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        // Every stored hash must begin with the argon2id encoded-hash prefix.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).rfind("$argon2id$", 0), 0u);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Three users from SetUp plus the one added here.
    EXPECT_EQ(rows, 4);
}

TEST_F(WebServiceTest, InsertThenLookUpGivesTheMembersInOrderAsStrings)
{
    auto r = post(body(commitment("2024000123", "000123", "1500.50")));
    EXPECT_EQ(r.status, 201);
    ASSERT_FALSE(r.body.empty());

    r = get("empenho/2024000123");
    ASSERT_EQ(r.status, 200);
    ordered_json arr = ordered_json::parse(r.body);
    ASSERT_TRUE(arr.is_array());
    ASSERT_EQ(arr.size(), 1u);
    const ordered_json& e = arr[0];
    std::vector<std::string> expectedKeys{"id"};
    expectedKeys.insert(expectedKeys.end(), kBodyOrder.begin(), kBodyOrder.end());
    EXPECT_EQ(keysOf(e), expectedKeys);
    // id comes back as a number, while every other member is a string.
    EXPECT_EQ(e["id"], 2024000123LL);
    for (const auto& k : kBodyOrder)
        EXPECT_TRUE(e[k].is_string()) << k;
    EXPECT_EQ(e["empenho"], "000123");
    EXPECT_EQ(e["valor"], "1500.50");
    EXPECT_EQ(e["abertura"], "2024-03-05");
    EXPECT_EQ(e["ano"], "2024");
}

TEST_F(WebServiceTest, UpdateReplacesTheCopyAndNeedsNoId)
{
    ASSERT_EQ(post(body(commitment("2024000123", "000123", "1500.50"))).status, 201);
    // The body has no id, and the path names the commitment to replace.
    auto r = put("empenho/2024000123", body(commitment("", "000999", "0.50")));
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.body.empty());
    ordered_json e = ordered_json::parse(get("empenho/2024000123").body)[0];
    EXPECT_EQ(e["empenho"], "000999");
    EXPECT_EQ(e["valor"], "0.50");
    EXPECT_EQ(e["id"], 2024000123LL);
}

TEST_F(WebServiceTest, UnknownOrDuplicateRequestNumbersAnswerAnErrorWithABody)
{
    // Not held: the look-up finds nothing, the update is refused.
    auto r = get("empenho/2024000777");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ordered_json::parse(r.body), ordered_json::array());
    r = put("empenho/2024000777", body(commitment("", "000777", "10.00")));
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(ordered_json::parse(r.body).contains("error"));
    EXPECT_EQ(ordered_json::parse(get("empenho/2024000777").body), ordered_json::array());

    // Held: a second insert is refused and the first copy stays.
    ASSERT_EQ(post(body(commitment("2024000123", "000123", "1500.50"))).status, 201);
    r = post(body(commitment("2024000123", "000555", "1.00")));
    // A second insert under a number already held is a conflict.
    EXPECT_EQ(r.status, 409);
    EXPECT_TRUE(ordered_json::parse(r.body).contains("error"));
    EXPECT_EQ(ordered_json::parse(get("empenho/2024000123").body)[0]["empenho"], "000123");
}

TEST_F(WebServiceTest, ListingTakesTheTypedDigitsAsAPrefix)
{
    // Posted out of order, so the expected lists also show that the listing comes sorted by id.
    for (const char* id : {"2024000002", "2023000001", "2024000001"})
        ASSERT_EQ(post(body(commitment(id, "000001", "1.00"))).status, 201);
    struct Case {
        const char* path;
        std::vector<long long> ids;
    };
    // The trailing slash is optional. "2024" matches by leading digits, "9" matches nothing, and a
    // stored id with one more digit appended matches nothing, since it is longer than any id.
    for (const Case& c :
         {Case{"empenho/", {2023000001, 2024000001, 2024000002}}, Case{"empenho", {2023000001, 2024000001, 2024000002}},
          Case{"empenho/2024", {2024000001, 2024000002}}, Case{"empenho/2024000002", {2024000002}},
          Case{"empenho/9", {}}, Case{"empenho/20240000021", {}}}) {
        SCOPED_TRACE(c.path);
        auto r = get(c.path);
        ASSERT_EQ(r.status, 200);
        std::vector<long long> ids;
        for (const auto& e : ordered_json::parse(r.body))
            ids.push_back(e["id"].get<long long>());
        EXPECT_EQ(ids, c.ids);
    }
    // A non-digit in the prefix is refused with 400, not answered with an empty list.
    EXPECT_EQ(get("empenho/2024-01").status, 400);
}

TEST_F(WebServiceTest, MalformedBodiesAreRefusedAndStoreNothing)
{
    // Replaces one member's value in place, keeping the member order.
    auto with = [](const std::string& key, const std::string& value) {
        auto m = commitment("2024000500", "000500", "1.00");
        for (auto& [k, v] : m)
            if (k == key)
                v = value;
        return body(m);
    };
    // Drops one member, leaving the others in order.
    auto without = [](const std::string& key) {
        auto m = commitment("2024000500", "000500", "1.00");
        std::erase_if(m, [&](const auto& kv) { return kv.first == key; });
        return body(m);
    };
    std::string numberValor = body(commitment("2024000500", "000500", "1.00"));
    // The first quoted "1.00" is valor, since neither id nor empenho contains it. The 6 replaced
    // characters are the quotes plus the four digits and point, leaving a bare JSON number.
    numberValor.replace(numberValor.find("\"1.00\""), 6, "1.00");
    // The bodies are not JSON, an array, an empty object, a missing member, a number in place of a
    // string, an id of nine digits or with letters, a comma decimal, a value without cents, a day
    // that does not exist in its month, a date in another layout, letters in idorgao, a two-digit
    // year and a 21-digit op.
    for (const std::string& b :
         {std::string("not json"), std::string("[]"), std::string("{}"), without("ano"), without("id"), numberValor,
          with("id", "202400050"), with("id", "20240005xx"), with("valor", "1.500,00"), with("valor", "1500"),
          with("abertura", "2024-02-30"), with("retirada", "05/03/2024"), with("idorgao", "3a"), with("ano", "24"),
          with("op", std::string(21, '9'))}) {
        SCOPED_TRACE(b);
        auto r = post(b);
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(ordered_json::parse(r.body).contains("error"));
    }
    // None of the refused bodies left a row.
    EXPECT_EQ(ordered_json::parse(get("empenho/").body), ordered_json::array());
    // An update whose body names another request number is refused as well.
    ASSERT_EQ(post(body(commitment("2024000500", "000500", "1.00"))).status, 201);
    // The body's id differs from the one in the path, so the update is refused.
    EXPECT_EQ(put("empenho/2024000500", body(commitment("2024000501", "000501", "2.00"))).status, 400);
    EXPECT_EQ(ordered_json::parse(get("empenho/2024000500").body)[0]["empenho"], "000500");
}

TEST_F(WebServiceTest, UnknownPathsAndMethods)
{
    EXPECT_EQ(get("nada").status, 404);
    // A login path without its password segment matches no route.
    EXPECT_EQ(get("usuario/maria").status, 404);
    // A known path with an unhandled method gives 405.
    EXPECT_EQ(http_->request("DELETE", base_ + "empenho/2024000001", "", "", {}).status, 405);
    // Inserts go only to empenho/; a POST to a numbered path is not found.
    EXPECT_EQ(http_->post(base_ + "empenho/2024000001", body(commitment("2024000001", "1", "1.00")), "application/json")
                  .status,
              404);
}

// Clients that send a byte now and then and never end their request: each one costs a
// connection of its own, not a worker others wait for, and the server closes it once its
// request has not arrived whole within 10 s.
TEST_F(WebServiceTest, DrippingClientsDoNotHoldUpOthersAndAreClosedAtTheirDeadline)
{
    using namespace std::chrono_literals;
    const int port = std::stoi(base_.substr(base_.rfind(':') + 1));
    std::vector<std::unique_ptr<servicetest::RawConnection>> drippers;
    // Forty connections each send the first byte of a request line and hold an unfinished request.
    for (int i = 0; i < 40; ++i) {
        drippers.push_back(std::make_unique<servicetest::RawConnection>(port));
        drippers.back()->send("G");
    }
    std::vector<bool> closed(drippers.size(), false);
    std::atomic<bool> dripping{true};
    // Up to 50 rounds of 300 ms (15 s) each add one byte per connection. A connection is marked
    // closed once a send to it fails. The 10 s deadline falls within these rounds.
    std::thread drip([&] {
        for (int round = 0; round < 50 && dripping; ++round) {
            for (std::size_t i = 0; i < drippers.size(); ++i)
                closed[i] = closed[i] || !drippers[i]->send("E");
            std::this_thread::sleep_for(300ms);
        }
    });
    // Gives the drippers time to be taken in before the normal request arrives.
    std::this_thread::sleep_for(300ms);
    servicetest::RawConnection normal(port);
    normal.send("GET /empenho/ HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    // The normal request must be answered within 5 s while forty connections are still dripping.
    const std::string answer = normal.readAll(5s);
    EXPECT_EQ(servicetest::statusOf(answer), 200) << answer;
    EXPECT_EQ(servicetest::bodyOf(answer), "[]");
    drip.join();
    // By now (15 s) every dripper has met its deadline and been answered and closed.
    int open = 0;
    for (std::size_t i = 0; i < drippers.size(); ++i) {
        // Reads what the server sent before closing. A dripper counts as open only if every send
        // succeeded and this read timed out instead of seeing the close.
        const std::string refusal = drippers[i]->readAll(1s);
        open += closed[i] || !drippers[i]->timedOut() ? 0 : 1;
        // A dripper may be closed with no answer at all. If it got one, it must be a 408 with a
        // JSON error.
        if (!refusal.empty()) {
            EXPECT_EQ(servicetest::statusOf(refusal), 408) << refusal;
            EXPECT_TRUE(ordered_json::parse(servicetest::bodyOf(refusal)).contains("error")) << refusal;
        }
    }
    EXPECT_EQ(open, 0);
}

// Every password check hashes with 64 MiB: only a few run at once, whatever the number of
// clients guessing, and a client beyond those that may wait is told the service is busy.
TEST_F(WebServiceTest, PasswordChecksRunAFewAtATime)
{
    using namespace std::chrono_literals;
    const int port = std::stoi(base_.substr(base_.rfind(':') + 1));
    // VmHWM is this process's peak resident memory, so its growth across the test bounds what the
    // concurrent hashes used.
    const long peakBefore = servicetest::procStatusKb("VmHWM");
    std::vector<std::thread> guessers;
    std::atomic<int> answered{0}, busy{0}, other{0};
    // Sixteen connections at once, each with a different wrong password. Each answer is tallied as
    // a JSON 200, a JSON 503, or anything else.
    for (int t = 0; t < 16; ++t)
        guessers.emplace_back([&, t] {
            servicetest::RawConnection c(port);
            c.send("GET /usuario/maria/errada" + std::to_string(t) +
                   " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
            const std::string answer = c.readAll(60s);
            const int status = servicetest::statusOf(answer);
            const bool json = ordered_json::accept(servicetest::bodyOf(answer));
            (status == 200 && json ? answered : status == 503 && json ? busy : other)++;
        });
    for (auto& t : guessers)
        t.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(answered + busy, 16);
    // Sixteen hashes at once would take about 1 GB; two take about 130 MB.
    const long grownKb = servicetest::procStatusKb("VmHWM") - peakBefore;
    // The limit lies between what two hashes at once take and what sixteen would take.
    EXPECT_LT(grownKb, 300 * 1024) << "peak memory grew by " << grownKb << " kB";
    // After the burst, a correct login is still served.
    EXPECT_NE(login("maria", "s3nha forte")["iduser"], 0);
}

namespace {

// Callers of a gate on threads of their own, each let in or turned away once; the test says
// when the admitted ones leave.
class GateCallers {
public:
    // Holds the gate by reference, so the gate must outlive this object.
    explicit GateCallers(webservice::Gate& gate) : gate_(gate) {}
    ~GateCallers()
    {
        releaseAll();
        for (auto& t : threads_)
            t.join();
    }

    // Starts a caller and returns once it is let in, turned away, or waiting in its place.
    void arrive(const std::string& label, const std::string& address, const std::string& user)
    {
        // The waiting and refused counts are taken before the thread starts, so a change in either
        // shows that this caller has been placed.
        const std::size_t before = gate_.waiting();
        const std::size_t refusedBefore = refusedCount();
        auto decided = std::make_shared<std::atomic<bool>>(false);
        threads_.emplace_back([this, label, address, user, decided] {
            // Blocks while the caller waits its turn; true once it is let in.
            const bool in = gate_.enter(address, user);
            {
                std::unique_lock lock(mutex_);
                (in ? admitted_ : refused_).push_back(label);
                *decided = true;
                changed_.notify_all();
                if (in) {
                    ++inside_;
                    maxInside_ = std::max(maxInside_, inside_);
                    // An admitted caller keeps its place until release() gives it a token or
                    // releaseAll() lets every caller out. Each token lets one caller leave.
                    changed_.wait(lock, [&] { return releasing_ || release_ > 0; });
                    // After releaseAll() callers leave without spending tokens.
                    if (!releasing_)
                        --release_;
                    --inside_;
                }
            }
            // leave() is called after mutex_ is released, so the caller the gate lets in next can
            // record itself at once.
            if (in)
                gate_.leave();
        });
        // An arrival that took another's place leaves the count as it was: the refusal shows it.
        servicetest::eventually([&] { return *decided || gate_.waiting() > before || refusedCount() > refusedBefore; },
                                std::chrono::seconds(10));
    }
    // Lets `n` of the admitted callers leave.
    void release(int n)
    {
        std::lock_guard lock(mutex_);
        // Tokens accumulate, so a release made before any caller waits on it is not lost.
        release_ += n;
        changed_.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        // Stays set; any caller admitted later leaves at once.
        releasing_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> admitted() const
    {
        std::lock_guard lock(mutex_);
        return admitted_;
    }
    std::vector<std::string> refused() const
    {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    int maxInside() const
    {
        std::lock_guard lock(mutex_);
        return maxInside_;
    }
    void joinAll()
    {
        // Releases first so no admitted thread is left waiting. The vector is cleared so the
        // destructor does not join the same threads again.
        releaseAll();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    std::size_t refusedCount() const
    {
        std::lock_guard lock(mutex_);
        return refused_.size();
    }

    webservice::Gate& gate_;
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> admitted_, refused_;
    int release_ = 0, inside_ = 0, maxInside_ = 0;
    bool releasing_ = false;
};

} // namespace

// One check at a time: after the first caller, the waiting ones are let in by turns of
// address, and within an address of user name, and in order of arrival within those.
TEST(PasswordGate, LetsTheWaitingInByTurnsOfAddressAndUserInOrderOfArrivalWithin)
{
    // The turns pass between addresses, starting with the earliest waiting address. With a2, a3
    // and a4 from A waiting and b1 from B, the turns go A, B, A, A, giving a2, b1, a3, a4. Users
    // within one address take turns the same way.
    const struct {
        const char* what;
        std::vector<std::array<const char*, 3>> arrivals; // label, address, user
        std::vector<std::string> admitted;
    } cases[] = {
        {"one address, one user",
         {{"a1", "A", "u"}, {"a2", "A", "u"}, {"a3", "A", "u"}, {"a4", "A", "u"}},
         {"a1", "a2", "a3", "a4"}},
        {"a second address",
         {{"a1", "A", "u"}, {"a2", "A", "u"}, {"a3", "A", "u"}, {"a4", "A", "u"}, {"b1", "B", "u"}},
         {"a1", "a2", "b1", "a3", "a4"}},
        {"a second user of the same address",
         {{"u1", "A", "u"}, {"u2", "A", "u"}, {"u3", "A", "u"}, {"v1", "A", "v"}, {"v2", "A", "v"}},
         {"u1", "u2", "v1", "u3", "v2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One place to run, up to ten waiting, and a minute's wait, reading the arguments as the
        // next test's comment reads Gate(2, 3, ...).
        webservice::Gate gate(1, 10, std::chrono::seconds(60));
        GateCallers callers(gate);
        for (const auto& [label, address, user] : c.arrivals)
            callers.arrive(label, address, user);
        // All but the first caller are waiting.
        EXPECT_EQ(gate.waiting(), c.arrivals.size() - 1);
        // One caller leaves at a time, and the loop waits until the next is admitted before
        // releasing again. This keeps the order of admission fixed.
        for (std::size_t n = 1; n < c.arrivals.size(); ++n) {
            callers.release(1);
            servicetest::eventually([&] { return callers.admitted().size() > n; }, std::chrono::seconds(10));
        }
        callers.joinAll();
        EXPECT_EQ(callers.admitted(), c.admitted);
        EXPECT_TRUE(callers.refused().empty());
    }
}

// Two checks run at once and three wait, exactly; a caller that finds the places taken is
// turned away at once, unless another address holds two places more than its own would
// (then that address's latest arrival is turned away instead); a caller whose turn does not
// come in time is turned away after its wait.
TEST(PasswordGate, CapsExactlyAndTurnsAwayAtOnceWhenFullOrAfterItsWait)
{
    using namespace std::chrono_literals;
    webservice::Gate gate(2, 3, 60s);
    GateCallers callers(gate);
    for (const char* label : {"r1", "r2", "w1", "w2", "w3"})
        callers.arrive(label, "A", "u");
    // The two places are taken by the first two arrivals; the other three wait.
    EXPECT_EQ(callers.admitted(), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(gate.waiting(), 3u);

    // Nobody has left and the gate's wait is a minute: a refusal now is one at once.
    callers.arrive("full", "A", "u");
    // The places and the waiting room are full and the wait is long, so this refusal comes at
    // once.
    EXPECT_EQ(callers.refused(), std::vector<std::string>{"full"});

    callers.arrive("b1", "B", "u"); // A holds three places, B would hold one
    // A would hold three waiting places against B's one, two more. So A's latest waiter, w3, is
    // turned away and b1 takes its place, which leaves the waiting count at three.
    EXPECT_EQ(callers.refused(), (std::vector<std::string>{"full", "w3"}));
    EXPECT_EQ(gate.waiting(), 3u);

    for (std::size_t n = 3; n <= 5; ++n) { // one at a time: one is let in per leaving
        callers.release(1);
        servicetest::eventually([&] { return callers.admitted().size() == n; }, 10s);
    }
    callers.joinAll();
    // w1 was waiting before b1 arrived, so A takes the first turn; B's turn follows, then w2.
    EXPECT_EQ(callers.admitted(), (std::vector<std::string>{"r1", "r2", "w1", "b1", "w2"}));
    // No more than two callers were ever inside at once.
    EXPECT_EQ(callers.maxInside(), 2);

    // One place, and a waiter gives up after 300 ms.
    webservice::Gate slow(1, 3, 300ms);
    EXPECT_TRUE(slow.enter("A", "u"));
    const auto queued = std::chrono::steady_clock::now();
    // The place is held, so this enter blocks and returns false only after its wait has passed.
    EXPECT_FALSE(slow.enter("B", "v"));
    EXPECT_GE(std::chrono::steady_clock::now() - queued, 300ms) << "turned away before its wait";
    // A caller that gave up no longer counts as waiting.
    EXPECT_EQ(slow.waiting(), 0u);
    slow.leave();
    EXPECT_TRUE(slow.enter("B", "v")) << "a place given up is free again";
    slow.leave();
}

// Guessers hammering from one address fill every waiting place of the password checks; a
// user who logs in from another address is still served, and the guessers beyond the places
// are told at once that the service is busy, in JSON.
TEST_F(WebServiceTest, GuessersFromOneAddressDoNotLockOutAUserFromAnother)
{
    using namespace std::chrono_literals;
    const int port = std::stoi(base_.substr(base_.rfind(':') + 1));
    std::atomic<bool> guessing{true};
    std::atomic<int> busy{0}, other{0};
    std::vector<std::thread> guessers;
    // Seventy threads loop, each on a new connection with a different wrong password, until
    // guessing is cleared. A JSON 503 counts as busy; anything but a JSON 200 or JSON 503 counts
    // as other.
    for (int t = 0; t < 70; ++t)
        guessers.emplace_back([&, t] {
            for (int i = 0; guessing; ++i) {
                servicetest::RawConnection c(port);
                c.send("GET /usuario/maria/errada" + std::to_string(t) + "x" + std::to_string(i) +
                       " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
                const std::string answer = c.readAll(60s);
                const int status = servicetest::statusOf(answer);
                const bool json = ordered_json::accept(servicetest::bodyOf(answer));
                if (status == 503 && json)
                    ++busy;
                else if (status != 200 || !json)
                    ++other;
            }
        });
    // Waits up to 30 s for the first busy answer, which shows the waiting places are full.
    const bool full = servicetest::eventually([&] { return busy > 0; }, 30s);
    std::vector<int> served;
    for (int i = 0; i < 5 && full; ++i) {
        servicetest::RawConnection c(port, 0, "127.0.0.2");
        c.send("GET /usuario/maria/s3nha%20forte HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
        const std::string answer = c.readAll(60s);
        const bool in = servicetest::statusOf(answer) == 200 &&
                        ordered_json::parse(servicetest::bodyOf(answer)).value("iduser", 0) != 0;
        // Records 1 when served and the status otherwise, so a failure shows what came back.
        served.push_back(in ? 1 : servicetest::statusOf(answer));
    }
    guessing = false;
    for (auto& t : guessers)
        t.join();
    // Checked after the guessers are joined, so no thread is still running when the test fails.
    ASSERT_TRUE(full) << "the guessers never filled the waiting places";
    EXPECT_EQ(other.load(), 0) << "a guess got neither its answer nor a JSON 503";
    EXPECT_EQ(served, std::vector<int>(5, 1)) << "the user's logins (1: served, else the status)";
}

// The program itself: the admin sub-commands seed the file, the service answers on it.
TEST(WebServiceProgram, AddUserFromStdinThenServeOnAFreePort)
{
    fs::path dir = makeTempDir();
    const std::string db = (dir / "novo.db").string();
    {
        testsupport::ChildProcess add({WEBSERVICE_PROGRAM, "adduser", db, "carla", "CARLA LIMA", "1"});
        // The password is read as one line from stdin. Closing stdin ends the input.
        add.writeStdin("p@ss w/rd\n");
        add.closeStdin();
        EXPECT_EQ(add.wait(), 0);
    }
    {
        testsupport::ChildProcess again({WEBSERVICE_PROGRAM, "adduser", db, "carla", "OUTRA", "2"});
        again.writeStdin("x\n");
        again.closeStdin();
        // A name already in the file makes adduser exit with a nonzero status.
        EXPECT_NE(again.wait(), 0) << "a second user of the same name is refused";
    }
    {
        // The user is switched off and on again, ending active, which the login below needs.
        testsupport::ChildProcess inactive({WEBSERVICE_PROGRAM, "setactive", db, "carla", "0"});
        EXPECT_EQ(inactive.wait(), 0);
        testsupport::ChildProcess active({WEBSERVICE_PROGRAM, "setactive", db, "carla", "1"});
        EXPECT_EQ(active.wait(), 0);
    }
    // Port "0" makes the program choose a free port. Its first output line gives the base URL the
    // test connects to.
    testsupport::ChildProcess serve({WEBSERVICE_PROGRAM, db, "127.0.0.1", "0"});
    auto line = serve.readLine();
    ASSERT_TRUE(line.has_value());
    const std::string prefix = "morlidex-webservice listening on ";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    const std::string base = line->substr(prefix.size());

    {
        HttpClient http;
        ordered_json j = ordered_json::parse(http.get(base + "usuario/carla/" + HttpClient::escape("p@ss w/rd")).body);
        EXPECT_NE(j["iduser"], 0);
        EXPECT_EQ(j["ativo"], 1);
        EXPECT_EQ(j["nome"], "CARLA LIMA");
        // Only part of the password, so the login is refused.
        EXPECT_EQ(ordered_json::parse(http.get(base + "usuario/carla/p%40ss").body)["iduser"], 0);
    }

    // SIGTERM must end the service with exit status 0.
    serve.signal(SIGTERM);
    EXPECT_EQ(serve.wait(), 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
