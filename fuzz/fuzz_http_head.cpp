// The HTTP request head as a client may send it, before any authentication: parsing must
// end in a request or a refusal with a status, within the limits, and nothing else.
#include "HttpServer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string head(reinterpret_cast<const char*>(data), size);
    srv::http::Limits limits;
    limits.maxHeaderCount = 20;
    srv::http::Request req;
    try {
        srv::http::parseRequestHead(head, limits, req);
        if (req.headers.size() > limits.maxHeaderCount || req.target.empty() || req.target[0] != '/')
            __builtin_trap();
        srv::http::Params form;
        srv::http::parseQuery(head, form);
    } catch (const srv::http::RequestRefused& r) {
        if (r.status < 400 || r.status > 599)
            __builtin_trap();
    }
    return 0;
}
