// The pooler's messages and the gzip framing as a peer may send them: decoding must end in
// a value or a ProtocolError, never in another exception, a crash or undefined behaviour.
#include "Wire.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    try {
        const wire::Request r = wire::decodeRequest(in);
        // What decodes must encode and decode again to the same message.
        const std::string again = wire::encodeRequest(r);
        if (wire::encodeRequest(wire::decodeRequest(again)) != again)
            __builtin_trap();
    } catch (const wire::ProtocolError&) {
    }
    try {
        wire::decodeResponse(wire::Operation::Read, in);
    } catch (const wire::ProtocolError&) {
    }
    try {
        wire::gzipDecompress(in, 1u << 20);
    } catch (const wire::ProtocolError&) {
    }
    return 0;
}
