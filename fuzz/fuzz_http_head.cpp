// The HTTP request head as a client may send it, before any authentication: parsing must
// end in a request or a refusal with a status, within the limits, and nothing else. A head
// that parses has a method and header names of token characters only and header values
// free of control characters other than the tab, whatever bytes surrounded them.
#include "HttpServer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// RFC 9110 tchar, written out in full.
bool isToken(const std::string& s)
{
    static const std::string tchar = "!#$%&'*+-.^_`|~0123456789"
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return tchar.find(c) != std::string::npos; });
}

bool isFieldValue(const std::string& s)
{
    return std::none_of(s.begin(), s.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

} // namespace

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
        if (!isToken(req.method))
            __builtin_trap();
        for (const auto& [name, value] : req.headers)
            if (!isToken(name) || !isFieldValue(value))
                __builtin_trap();
        srv::http::Params form;
        srv::http::parseQuery(head, form);
    } catch (const srv::http::RequestRefused& r) {
        if (r.status < 400 || r.status > 599)
            __builtin_trap();
    }
    return 0;
}
