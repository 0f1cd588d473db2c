#pragma once
// What a failed exchange with a peer tells of the request's fate, for the caller to decide
// whether it may be tried again and for the user's message: the peer refused it (it said so,
// nothing was done), it was never sent (no connection), or it may have reached the peer and
// no answer came (a time-out, a connection lost after sending, an answer that cannot be
// read): then nobody knows whether it took effect.
namespace transport {

enum class Outcome { Refused, NotSent, Unknown };

// After a request that may write went unanswered, the client asks the server what became
// of it. When the answer settles it, the outcome is no longer unknown; otherwise this says
// why the fate is still not known.
enum class FateCheck {
    NotAsked,       // not a request the server can be asked about
    NotRun,         // the server never ran it and now never will: nothing was written
    NoAnswer,       // the question went unanswered too (the server stalls, is down or too old)
    StillRunning,   // the server is still running the request after its wait
    ServerRestarted // the service was started again meanwhile and forgot its requests
};

struct Failure {
    Outcome outcome = Outcome::Refused;
    int curlCode = 0;       // libcurl's code of a failed transfer; 0 when the transfer itself went through
    long httpStatus = 0;    // the status of an answer that was not the expected one; 0 otherwise
    bool badAnswer = false; // an answer came but could not be read
    FateCheck fateCheck = FateCheck::NotAsked;

    bool unknown() const { return outcome == Outcome::Unknown; }
};

// The fate of a request whose transfer ended with libcurl's code `curlCode` (not CURLE_OK):
// refused name resolution or connection mean nothing left this machine. A caller that lets
// libcurl reuse a connection must keep it from resending the request on its own (see
// HttpClient::setFreshConnection), or a "not sent" could follow a first attempt that arrived.
Outcome outcomeOfCurlCode(int curlCode);

} // namespace transport
