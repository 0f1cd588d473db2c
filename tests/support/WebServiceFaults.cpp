/*
 * Runs a cpp-httplib server on a loopback port with its own thread. Look-ups get an empty array;
 * every POST or PUT to empenho/ gets a fixed status and body, or is held unanswered. The handlers
 * share an Estado with the object through a shared_ptr, which counts uploads and carries the flag
 * that frees held handlers. The destructor raises that flag before stopping the server, so held
 * handlers return and the server thread can be joined.
 */
#include "WebServiceFaults.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace fixture {

// Each handler lambda holds its own copy of the shared_ptr, so this state outlives the object for
// as long as the server keeps a handler.
struct ServicoWebFalho::Estado {
    std::mutex mutex;
    std::condition_variable solto;
    bool fim = false;
    int envios = 0;
};

ServicoWebFalho::ServicoWebFalho(int status, std::string corpo, bool segura)
    : servidor_(std::make_unique<httplib::Server>()), estado_(std::make_shared<Estado>())
{
    auto estado = estado_;
    servidor_->Get(R"(/empenho/(\d*))",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    const auto envio = [estado, status, corpo, segura](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(estado->mutex);
        // The count goes up before any hold, so envios() also counts an upload that is still being
        // held.
        ++estado->envios;
        if (segura) {
            // No byte of an answer until the test ends: the client's read times out first.
            estado->solto.wait_for(lock, std::chrono::seconds(60), [&] { return estado->fim; });
            return;
        }
        res.status = status;
        res.set_content(corpo, "application/json; charset=utf-8");
    };
    servidor_->Post(R"(/empenho/(\d*))", envio);
    servidor_->Put(R"(/empenho/(\d*))", envio);
    // Asks for any free port on loopback. A value of zero or below means the bind failed.
    porta_ = servidor_->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0)
        throw std::runtime_error("cannot bind the failing web service");
    thread_ = std::thread([this] { servidor_->listen_after_bind(); });
    // The constructor polls up to 10 s, so no test sends before the server listens. On time-out it
    // stops the server and joins the thread before throwing, because destroying a joinable
    // std::thread would terminate the program.
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!servidor_->is_running()) {
        if (std::chrono::steady_clock::now() > prazo) {
            servidor_->stop();
            thread_.join();
            throw std::runtime_error("the failing web service did not start listening within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ServicoWebFalho::~ServicoWebFalho()
{
    {
        // fim is set under the mutex so a handler cannot check the predicate and then miss the
        // notify that follows.
        std::lock_guard lock(estado_->mutex);
        estado_->fim = true;
    }
    estado_->solto.notify_all();
    servidor_->stop();
    thread_.join();
}

QString ServicoWebFalho::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(porta_);
}

int ServicoWebFalho::envios() const
{
    std::lock_guard lock(estado_->mutex);
    return estado_->envios;
}

} // namespace fixture
