// SIGTERM and SIGINT end Servidor cleanly with either back end: the service stops, its port
// closes and the program exits with code 0, also after the Firebird client library has been
// loaded and attached (it installs handlers of its own for both signals).
#include "ChildProcess.h"
#include "FirebirdTestServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    bool ended = false;
    int exitCode = -1;
};

// Waits for the child to end, with a deadline after which it is killed. The child is only
// reaped by ChildProcess::wait(), so no signal can reach another process of the same number.
Outcome waitFor(testsupport::ChildProcess& child, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        ended = waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child.pid();
        if (!ended)
            std::this_thread::sleep_for(20ms);
    }
    if (!ended)
        child.signal(SIGKILL);
    const int code = child.wait();
    return {ended, ended ? code : -1};
}

class StopSignals : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/servidor-signals-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

} // namespace

TEST_P(StopSignals, EndTheProgramWithExitCodeZeroAfterADatabaseRequest)
{
    const auto& [driver, sig] = GetParam();
    std::unique_ptr<fbtest::ScratchDatabase> fb;
    std::string bancoDados;
    std::string sql;
    if (driver == "FB") {
        const auto& server = fbtest::testServer();
        fb = std::make_unique<fbtest::ScratchDatabase>(server, "signals", "");
        bancoDados = "Driver=FB\nServerBD=" + server.host + "\nPortaBD=" + server.port + "\nBD=" + fb->path() +
                     "\nUsuarioBD=" + server.user + "\nSenhaBD=" + server.password + "\n";
        sql = "select 1 as um from rdb$database";
    } else {
        const fs::path db = dir_ / "dados.db";
        std::ofstream(db).close(); // an empty file is an empty SQLite database
        bancoDados = "Driver=SQLite\nBD=" + db.string() + "\n";
        sql = "select 1 as um";
    }
    const fs::path settings = dir_ / "Config_Servidor.ini";
    std::ofstream(settings) << "[PCServidor]\nPortaDW=8082\nUsuarioDW=u\nSenhaDW=p\n[BancoDados]\n" << bancoDados;

    testsupport::ChildProcess child({SERVIDOR_STOP_PROBE, settings.string()});
    // A probe that never answers must not hang the test.
    std::atomic<bool> answered{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !answered; ++i)
            std::this_thread::sleep_for(100ms);
        if (!answered)
            child.signal(SIGKILL);
    });
    const auto line = child.readLine();
    answered = true;
    watchdog.join();
    ASSERT_TRUE(line && line->rfind("port ", 0) == 0) << (line ? *line : "no output");
    const int port = std::stoi(line->substr(5));

    wire::Request read;
    read.op = wire::Operation::Read;
    read.sql = sql;
    httplib::Client cli("127.0.0.1", port);
    cli.set_basic_auth("u", "p");
    cli.set_read_timeout(20, 0);
    const auto res = cli.Post(wire::kPoolerPath, wire::encodeRequest(read), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto answer = wire::decodeResponse(wire::Operation::Read, res->body);
    ASSERT_TRUE(answer.ok) << answer.error;

    child.signal(sig);
    const Outcome out = waitFor(child, 10s);
    EXPECT_TRUE(out.ended) << "Servidor was still running 10 s after signal " << sig;
    EXPECT_EQ(out.exitCode, 0);
    httplib::Client after("127.0.0.1", port);
    after.set_connection_timeout(2, 0);
    EXPECT_FALSE(after.Get("/")) << "the port still answers";
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, StopSignals,
                         ::testing::Combine(::testing::Values("SQLite", "FB"), ::testing::Values(SIGTERM, SIGINT)),
                         [](const auto& info) {
                             return std::get<0>(info.param) +
                                    (std::get<1>(info.param) == SIGTERM ? "_SIGTERM" : "_SIGINT");
                         });
