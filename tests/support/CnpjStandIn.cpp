#include "CnpjStandIn.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace fixture {

// ---- ServicoCnpj ----------------------------------------------------------------------

struct ServicoCnpj::Estado {
    std::mutex mutex;
    int pedidos = 0;
    std::string accept;
};

ServicoCnpj::ServicoCnpj(std::map<std::string, std::string> respostas)
    : servidor_(std::make_unique<httplib::Server>()), estado_(std::make_shared<Estado>())
{
    // The handler captures this shared pointer rather than this, so what it records never goes
    // through the ServicoCnpj object.
    auto estado = estado_;
    servidor_->Get(R"(/v1/cnpj/(\d+))", [respostas, estado](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(estado->mutex);
            ++estado->pedidos;
            estado->accept = req.get_header_value("Accept");
        }
        // matches[1] is the run of digits the route captured, looked up verbatim, so leading zeros
        // must appear in the map key too.
        const auto it = respostas.find(req.matches[1].str());
        if (it == respostas.end()) {
            res.status = 404;
            res.set_content(R"({"message": "CNPJ não encontrado"})", "application/json");
            return;
        }
        res.set_content(it->second, "application/json");
    });
    // A result of zero or below means no port could be bound.
    porta_ = servidor_->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0)
        throw std::runtime_error("cannot bind the CNPJ stand-in");
    thread_ = std::thread([this] { servidor_->listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the thread listening.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond for up to 10 s; on timeout the thread is stopped and joined before
    // throwing, so no listener is left behind.
    while (!servidor_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            servidor_->stop();
            thread_.join();
            throw std::runtime_error("the CNPJ stand-in did not start listening within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ServicoCnpj::~ServicoCnpj()
{
    servidor_->stop();
    thread_.join();
}

QString ServicoCnpj::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(porta_);
}

int ServicoCnpj::pedidos() const
{
    std::lock_guard lock(estado_->mutex);
    return estado_->pedidos;
}

std::string ServicoCnpj::ultimoAccept() const
{
    std::lock_guard lock(estado_->mutex);
    return estado_->accept;
}

} // namespace fixture
