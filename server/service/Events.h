#pragma once
// The named events of the server data module: the event sets evCadastros (context
// "cadastros": SelFeriado, SelCodBarra, ProcFeriado, ProcCodBarra, SelUsuarios,
// ProcUsuarios) and evLogin (context "login": Login, ProcAcesso). The HTTP service routes
// every request of two path segments here (HttpService::setEventDispatcher(handleEvent)).
// The calls and answers are described in docs/wire-protocol.md, "Named events".
#include "HttpService.h"

#include <optional>

namespace srv {

// The most an event's body may hold (JSON or form, once decompressed): the inputs of every
// event are a few short values.
inline constexpr std::size_t kMaxEventBodyBytes = 64 * 1024;

// Serves one event call with the request's module: 200 with the output parameters, 400 for
// a missing or mistyped input, 500 with the failure's text when the handler fails; nullopt
// when no event set answers to the call's context and event.
std::optional<EventAnswer> handleEvent(TServerMetodos& module, const EventCall& call);

} // namespace srv
