/*
 * Runs an FTP session on one libcurl easy handle, which must be opened by connect before any other
 * call; otherwise requireConnected throws. Each operation builds a Request that resets the handle
 * without dropping the live connection, sets the options all operations share, performs, and
 * resets it again when it goes. Remote names are resolved lexically against cwd_ and
 * percent-encoded into URLs. Downloads go to a hidden temporary file beside the target, which is
 * renamed into place only when nothing failed. Each failure is thrown as an FtpError carrying a
 * kind, the server's refusal code and libcurl's code.
 */
#include "FtpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace {

CURL* handle(void* p)
{
    return static_cast<CURL*>(p);
}

void globalInit()
{
    // call_once makes curl_global_init run once per process, however many clients are built and
    // from however many threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasControlChars(const std::string& s)
{
    // The explicit length of 3 puts the NUL into the set; built from the literal alone, the string
    // would stop before it. A CR or LF in a name would end the command line libcurl sends and
    // begin another.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Keeps unreserved characters and '/' (so folders stay folders) and writes every other byte as %XX
// in upper case: "a b#" becomes "a%20b%23".
std::string percentEncodePath(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Lexical normalisation of an absolute remote path: no empty, "." or ".." parts.
std::string normalise(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= also takes the part after the last slash; when start reaches the size, the part is
    // empty and is skipped. "/a/./b/../c" gives the parts a, then b, which ".." pops, then c, so
    // "/a/c". A ".." at the root is dropped, so "/../x" gives "/x".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

mode_t currentUmask()
{
    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t m = umask(0);
    umask(m);
    return m;
}

} // namespace

// One libcurl operation on the session's handle: the options every operation shares,
// the capture of the server's replies for error texts, and the work events.
struct FtpClient::Request {
    FtpClient& client;
    CURL* h;
    // Zeroed so that errorText can tell by the first byte whether libcurl wrote a message.
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string lastReply;
    bool upload = false;
    // True only inside performTransfer, so the commands run by perform raise no work events.
    bool reportWork = false;
    // Starts at -1 so that the first progress call, with 0 done, is reported.
    std::int64_t lastDone = -1;
    // Holds an exception thrown by a work event until curl_easy_perform has returned.
    std::exception_ptr callbackError;

    Request(FtpClient& c, const std::string& url) : client(c), h(handle(c.curl_))
    {
        // The reset clears every option a previous operation left (NOBODY, UPLOAD, QUOTE,
        // callbacks) before the shared ones are set again.
        curl_easy_reset(h); // keeps the live connection
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, c.user_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, c.password_.c_str());
        curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
        curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L); // plain PASV
        // One CWD to the file's whole folder, then the command on the bare file name.
        curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(h, CURLOPT_PROXY, ""); // no proxy, whatever the environment says
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 0L);
        // Keeps libcurl from using signals, which a multi-threaded program cannot share.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        // Only the server's replies are kept; what we send (the password among it) is not.
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Request::onDebug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        // Without progress enabled, libcurl never calls the XFERINFOFUNCTION.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Request::onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        // Whatever libcurl has to say outside a request's perform (fake headers of a
        // NOBODY request, the QUIT of disconnect) goes nowhere.
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Request::discard);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Request::discard);
    }
    // The handle outlives the request: drop its pointers into this object.
    ~Request() { curl_easy_reset(h); }
    // The handle holds this object's address (error buffer, debug and progress data), so a copy
    // would leave libcurl pointing at the old object.
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Claims every byte; answering less would end the transfer with a write error.
    static size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

    // Keeps the last non-empty line of each chunk the server sends, trimmed of CR/LF:
    // "230-Welcome\r\n230 OK\r\n" leaves "230 OK". Data sent by the client never reaches
    // lastReply.
    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* userp)
    {
        if (type != CURLINFO_HEADER_IN)
            return 0;
        auto* self = static_cast<Request*>(userp);
        std::string text(data, size);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        auto nl = text.find_last_of('\n');
        if (nl != std::string::npos)
            text = text.substr(nl + 1);
        if (!text.empty())
            self->lastReply = text;
        return 0;
    }

    // libcurl calls this often even when nothing moved, so an event is raised only when the byte
    // count changes. The total may be 0 while unknown.
    static int onProgress(void* userp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
    {
        auto* self = static_cast<Request*>(userp);
        if (!self->reportWork || !self->client.events_.work)
            return 0;
        std::int64_t done = self->upload ? ulnow : dlnow;
        std::int64_t total = self->upload ? ultotal : dltotal;
        if (done == self->lastDone)
            return 0;
        self->lastDone = done;
        try {
            self->client.events_.work(done, total);
        } catch (...) {
            // Nothing may cross libcurl; the error is raised again after the transfer.
            self->callbackError = std::current_exception();
            // A non-zero answer aborts the transfer; performTransfer then throws the stored
            // exception rather than returning the abort code.
            return 1;
        }
        return 0;
    }

    // Runs the transfer with the work events around it.
    CURLcode performTransfer()
    {
        // Status::Transfer and workBegin come before the transfer, and workEnd follows it even
        // when it failed.
        reportWork = true;
        client.reportStatus(Status::Transfer);
        if (client.events_.workBegin)
            client.events_.workBegin();
        CURLcode rc = curl_easy_perform(h);
        if (client.events_.workEnd)
            client.events_.workEnd();
        if (callbackError)
            std::rethrow_exception(callbackError);
        return rc;
    }

    CURLcode perform()
    {
        CURLcode rc = curl_easy_perform(h);
        if (callbackError)
            std::rethrow_exception(callbackError);
        return rc;
    }

    // Prefers libcurl's own message, falling back to the code's generic text, and appends a
    // 4xx/5xx reply the message does not already hold. "Access denied: 530" with the reply "530
    // Login incorrect." gives "Access denied: 530 (530 Login incorrect.)".
    std::string errorText(CURLcode rc) const
    {
        std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!lastReply.empty() && (lastReply[0] == '4' || lastReply[0] == '5') &&
            text.find(lastReply) == std::string::npos)
            text += " (" + lastReply + ")";
        return text;
    }

    // The code of the server's last reply when it refused (4xx, 5xx); 0 otherwise.
    int refusalCode() const
    {
        if (lastReply.size() < 3 || (lastReply[0] != '4' && lastReply[0] != '5'))
            return 0;
        for (int i = 0; i < 3; ++i)
            if (!std::isdigit(static_cast<unsigned char>(lastReply[static_cast<size_t>(i)])))
                return 0;
        return std::atoi(lastReply.substr(0, 3).c_str());
    }

    void check(CURLcode rc) const
    {
        if (rc != CURLE_OK)
            throw FtpError(errorText(rc), FtpError::Kind::Failed, refusalCode(), rc);
    }
};

FtpClient::FtpClient()
{
    // Global initialisation has to come before curl_easy_init creates any handle.
    globalInit();
}

FtpClient::~FtpClient()
{
    // An exception leaving a destructor would end the program, so whatever disconnect throws is
    // dropped here.
    try {
        disconnect();
    } catch (...) {
    }
}

void FtpClient::requireConnected() const
{
    if (!connected_ || !curl_)
        throw FtpError("not connected to the FTP server");
}

std::string FtpClient::resolve(const std::string& remoteName) const
{
    // Checked before joining and normalising, so it covers absolute and relative names alike.
    if (hasControlChars(remoteName))
        throw FtpError("remote name holds a line break or NUL: refused");
    if (!remoteName.empty() && remoteName[0] == '/')
        return normalise(remoteName);
    // A relative name is joined to cwd_: with cwd_ "/in", "../out/a.xml" resolves to "/out/a.xml".
    return normalise(cwd_ + "/" + remoteName);
}

std::string FtpClient::sessionUrl() const
{
    // The trailing slash plus the leading '/' of an absolute path gives the double slash that
    // urlFor relies on.
    return "ftp://" + host_ + ":" + std::to_string(port_) + "/";
}

std::string FtpClient::urlFor(const std::string& absolutePath) const
{
    // "ftp://host:port//dir/file": the second slash makes the path absolute for libcurl.
    return sessionUrl() + percentEncodePath(absolutePath);
}

// Refuses any name that would name the folder itself or its parent, or reach outside it: "sub/x",
// "..\\x" and "." are all refused.
bool FtpClient::isSafeLocalName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void FtpClient::connect()
{
    // Any earlier session is closed first, so a failed connect leaves no connection behind.
    disconnect();
    reportStatus(Status::Connecting);
    if (host_.empty())
        throw FtpError("no FTP host set");
    // Keeps the host a bare name or IPv4 address: '@', ':', '/', '?' and '#' would change which
    // parts of the URL libcurl reads as the host.
    if (host_.find_first_of(std::string("/@?#:\\ \t\r\n\0", 12)) != std::string::npos)
        throw FtpError("invalid FTP host: " + host_);
    if (port_ < 1 || port_ > 65535)
        throw FtpError("invalid FTP port: " + std::to_string(port_));
    curl_ = curl_easy_init();
    if (!curl_)
        throw FtpError("libcurl could not start a session");
    try {
        // An empty path: log in and ask the home folder (PWD), nothing else.
        Request r(*this, sessionUrl());
        curl_easy_setopt(r.h, CURLOPT_NOBODY, 1L);
        r.check(r.perform());
        const char* entry = nullptr;
        curl_easy_getinfo(r.h, CURLINFO_FTP_ENTRY_PATH, &entry);
        // The entry path is the home folder reported by PWD: "/home/u/" becomes "/home/u". Without
        // a reply, or with a relative one, the root is used.
        cwd_ = normalise(entry && entry[0] == '/' ? entry : "/");
    } catch (...) {
        // The handle is freed here, so curl_ stays null and connected_ stays false after a failed
        // login.
        curl_easy_cleanup(handle(curl_));
        curl_ = nullptr;
        throw;
    }
    connected_ = true;
    reportStatus(Status::Connected);
}

void FtpClient::disconnect()
{
    // Does nothing without a handle, so connect and the destructor can call it at any time.
    if (!curl_)
        return;
    reportStatus(Status::Disconnecting);
    curl_easy_cleanup(handle(curl_)); // sends QUIT on the open connection
    curl_ = nullptr;
    connected_ = false;
    cwd_.clear();
    reportStatus(Status::Disconnected);
}

std::optional<std::int64_t> FtpClient::size(const std::string& remoteName)
{
    requireConnected();
    // NOBODY on a file URL makes libcurl ask the server for the size without fetching the data. A
    // length of -1 means the server gave none, so the answer is empty.
    Request r(*this, urlFor(resolve(remoteName)));
    curl_easy_setopt(r.h, CURLOPT_NOBODY, 1L);
    r.check(r.perform());
    curl_off_t length = -1;
    curl_easy_getinfo(r.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0)
        return std::nullopt;
    return static_cast<std::int64_t>(length);
}

void FtpClient::download(const std::string& remoteName, const std::filesystem::path& localFile, Completion completion,
                         std::int64_t maxBytes)
{
    requireConnected();
    const std::string url = urlFor(resolve(remoteName));
    // The temporary file lies in the target's own folder, so the final rename stays on one
    // filesystem.
    std::filesystem::path folder = localFile.parent_path();
    if (folder.empty())
        folder = ".";
    // Hidden, and without ".xml" in its name, so no folder scan picks it up.
    std::string tmpl = (folder / ".ftp-download-XXXXXX").string();
    // mkstemp fills in the XXXXXX of tmpl in place and creates the file readable by its owner
    // alone. The fchmod gives it the mode an ordinary create would: with umask 022, 0644.
    int fd = mkstemp(tmpl.data());
    if (fd < 0)
        throw FtpError("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    fchmod(fd, 0666 & ~currentUmask());
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        std::remove(tmpl.c_str());
        throw FtpError("cannot write in " + folder.string() + ": " + std::strerror(errno));
    }
    struct Sink {
        FILE* f;
        std::int64_t limit;
        std::int64_t bytes = 0;
        bool overLimit = false;
        // Refuses any chunk that would take the total past the limit: with a limit of 1000 and 900
        // bytes held, a chunk of 200 is refused. Answering 0 ends the transfer with
        // CURLE_WRITE_ERROR, which is why overLimit is checked before the write error. A negative
        // limit means no limit.
        static size_t write(char* p, size_t size, size_t n, void* userp)
        {
            auto* s = static_cast<Sink*>(userp);
            if (s->limit >= 0 && s->bytes + static_cast<std::int64_t>(size * n) > s->limit) {
                s->overLimit = true;
                return 0; // ends the transfer
            }
            size_t w = std::fwrite(p, size, n, s->f);
            // Counts what was actually written; a short write answers less, and libcurl stops with
            // a write error.
            s->bytes += static_cast<std::int64_t>(w * size);
            return w * size;
        }
    } sink{out, maxBytes};
    std::string failure;
    FtpError::Kind kind = FtpError::Kind::Failed;
    int reply = 0;
    int failureCode = 0;
    try {
        Request r(*this, url);
        curl_easy_setopt(r.h, CURLOPT_WRITEFUNCTION, &Sink::write);
        curl_easy_setopt(r.h, CURLOPT_WRITEDATA, &sink);
        if (maxBytes >= 0) // a size the server announces beyond it ends the transfer before any data
            curl_easy_setopt(r.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
        const CURLcode rc = r.performTransfer();
        curl_off_t announced = -1;
        curl_easy_getinfo(r.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // libcurl forgets the reply code on this failure; the last reply tells it.
        const bool started = r.lastReply.rfind("125", 0) == 0 || r.lastReply.rfind("150", 0) == 0;
        // Checked first, because the sink's refusal also ends in CURLE_WRITE_ERROR.
        if (sink.overLimit || rc == CURLE_FILESIZE_EXCEEDED) {
            kind = FtpError::Kind::TooLarge;
            failure = "the file is larger than the limit of " + std::to_string(maxBytes) + " bytes";
            if (announced > maxBytes)
                failure += " (" + std::to_string(announced) + " bytes)";
        } else if (rc == CURLE_WRITE_ERROR) {
            failure = "cannot write " + localFile.string() + ": " + std::strerror(errno);
        } else if (rc != CURLE_OK) {
            // The data arrived and the server hung up instead of confirming it.
            const bool closedAfterData = (rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) && started &&
                                         (announced < 0 || announced == sink.bytes);
            if (completion == Completion::Confirmed || !closedAfterData) {
                failure = r.errorText(rc);
                // Once the transfer has started, lastReply is the start reply rather than a
                // refusal, so an Incomplete carries no reply code. An earlier failure is Failed
                // with the server's code, e.g. 550.
                const bool cut = started || rc == CURLE_PARTIAL_FILE;
                kind = cut ? FtpError::Kind::Incomplete : FtpError::Kind::Failed;
                reply = cut ? 0 : r.refusalCode();
                failureCode = rc;
                if (cut && closedAfterData)
                    failure += " (the server did not confirm the transfer)";
            }
        } else if (announced >= 0 && announced != sink.bytes) {
            // libcurl checks this itself; a confirmed transfer of the wrong length is cut all the same.
            kind = FtpError::Kind::Incomplete;
            // For example "received 1024 of 2048 bytes".
            failure = "received " + std::to_string(sink.bytes) + " of " + std::to_string(announced) + " bytes";
        }
    } catch (...) {
        // A work event's exception or any other throw still closes and removes the temporary file
        // before it propagates.
        std::fclose(out);
        std::remove(tmpl.c_str());
        throw;
    }
    // fclose flushes buffered data, so it can fail where the sink did not. It is only reported
    // when no earlier failure was, so the first message is kept.
    if (std::fclose(out) != 0 && failure.empty())
        failure = "cannot write " + localFile.string();
    if (failure.empty()) {
        std::error_code ec;
        // Replaces an existing localFile; until this point localFile is never touched.
        std::filesystem::rename(tmpl, localFile, ec);
        if (ec)
            failure = "cannot write " + localFile.string() + ": " + ec.message();
    }
    if (!failure.empty()) {
        std::remove(tmpl.c_str());
        throw FtpError(failure, kind, reply, failureCode);
    }
}

std::filesystem::path FtpClient::downloadInto(const std::string& name, const std::filesystem::path& folder,
                                              Completion completion, std::int64_t maxBytes)
{
    // The same name is resolved against cwd_ on the server and used as a file name in folder, so
    // it must not lead out of that folder.
    if (!isSafeLocalName(name))
        throw FtpError("remote name refused as a local file name: " + name);
    std::filesystem::path target = folder / name;
    download(name, target, completion, maxBytes);
    return target;
}

void FtpClient::changeDir(const std::string& remoteDir)
{
    requireConnected();
    std::string target = resolve(remoteDir);
    // The trailing slash makes libcurl change into the folder and fetch nothing. cwd_ moves only
    // after the server accepted the CWD; a refusal throws and leaves it as it was.
    Request r(*this, urlFor(target == "/" ? "/" : target + "/"));
    curl_easy_setopt(r.h, CURLOPT_NOBODY, 1L);
    r.check(r.perform());
    cwd_ = target;
}

void FtpClient::store(const std::filesystem::path& localFile, const std::string& remoteName)
{
    requireConnected();
    // An empty remote name stores under the local file's own name, in cwd_.
    const std::string name = remoteName.empty() ? localFile.filename().string() : remoteName;
    const std::string url = urlFor(resolve(name));
    FILE* in = std::fopen(localFile.c_str(), "rb");
    if (!in)
        throw FtpError("cannot read " + localFile.string() + ": " + std::strerror(errno));
    struct stat st {};
    fstat(fileno(in), &st);
    try {
        Request r(*this, url);
        r.upload = true;
        curl_easy_setopt(r.h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(r.h, CURLOPT_READDATA, in);
        // The unary plus turns the capture-free lambda into the plain function pointer the C
        // callback needs. A read error answers CURL_READFUNC_ABORT, so a failing read ends the
        // upload instead of sending a shortened file.
        curl_easy_setopt(
            r.h, CURLOPT_READFUNCTION, +[](char* p, size_t size, size_t n, void* userp) -> size_t {
                size_t got = std::fread(p, size, n, static_cast<FILE*>(userp));
                return std::ferror(static_cast<FILE*>(userp)) ? CURL_READFUNC_ABORT : got;
            });
        // The size from fstat tells libcurl how many bytes the upload should carry.
        curl_easy_setopt(r.h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
        r.check(r.performTransfer());
    } catch (...) {
        std::fclose(in);
        throw;
    }
    std::fclose(in);
}

std::vector<std::string> FtpClient::list()
{
    requireConnected();
    std::string data;
    // Lists cwd_ with NLST, raising work events like any transfer.
    Request r(*this, urlFor(cwd_ == "/" ? "/" : cwd_ + "/"));
    curl_easy_setopt(r.h, CURLOPT_DIRLISTONLY, 1L); // NLST: names only
    curl_easy_setopt(r.h, CURLOPT_WRITEDATA, &data);
    curl_easy_setopt(
        r.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* userp) -> size_t {
            static_cast<std::string*>(userp)->append(p, size * n);
            return size * n;
        });
    r.check(r.performTransfer());
    std::vector<std::string> names;
    size_t start = 0;
    // Splits on LF, drops a trailing CR, and skips empty lines, "." and "..": "a.xml\r\nb.xml\r\n"
    // gives a.xml and b.xml.
    while (start < data.size()) {
        size_t nl = data.find('\n', start);
        if (nl == std::string::npos)
            nl = data.size();
        std::string name = data.substr(start, nl - start);
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        if (!name.empty() && name != "." && name != "..")
            names.push_back(name);
        start = nl + 1;
    }
    return names;
}

void FtpClient::remove(const std::string& remoteName)
{
    requireConnected();
    const std::string target = resolve(remoteName);
    // DELE is sent with the absolute resolved path, so it does not depend on the folder the server
    // is in.
    curl_slist* commands = curl_slist_append(nullptr, ("DELE " + target).c_str());
    try {
        // An empty URL path: no CWD, only the DELE with its absolute path.
        Request r(*this, sessionUrl());
        curl_easy_setopt(r.h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(r.h, CURLOPT_QUOTE, commands);
        r.check(r.perform());
    } catch (...) {
        curl_slist_free_all(commands);
        throw;
    }
    // The Request is already destroyed here, and its reset dropped the QUOTE pointer, so the list
    // is freed only once libcurl no longer refers to it; the catch path frees it after unwinding
    // for the same reason.
    curl_slist_free_all(commands);
}
