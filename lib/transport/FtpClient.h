#pragma once
// FTP client of the windows that reach the FTP server (the main window's update check,
// the advances window's exchange upload, the exchange-import window), on libcurl.
//
// One object holds one session: connect() logs in (a wrong account fails there), and
// the connection stays open between operations until disconnect() or the next connect().
// Transfers are passive (PASV), binary (TYPE I), over IPv4, without proxy and without
// TCP keep-alive; there is no time-out of our own. Every call is synchronous; the work
// handler runs during transfers, so a window can process its events from it.
//
// Remote names are taken relative to the current folder (changeDir), or from the root
// when they begin with "/". A remote name that holds CR, LF or NUL is refused, so no
// name can add a command of its own to the session.
//
// Failures throw FtpError; what() carries libcurl's text and the server's last reply,
// the text that the windows show after their own prefix; kind() and reply() let a caller
// tell a cut transfer, a file over the caller's limit and the server's refusal apart, and
// curlCode() gives libcurl's code (0 for a failure of our own: a local file, a refused name).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class FtpError : public std::runtime_error {
public:
    enum class Kind {
        Failed,     // the server refused, or the connection failed
        Incomplete, // a download the server did not confirm whole
        TooLarge,   // a download larger than the caller's limit
    };
    explicit FtpError(const std::string& text, Kind kind = Kind::Failed, int reply = 0, int curlCode = 0)
        : std::runtime_error(text), kind_(kind), reply_(reply), curlCode_(curlCode)
    {}
    Kind kind() const { return kind_; }
    // The server's last reply code when it was a refusal (4xx, 5xx: 550 = no such file or
    // no access), 0 otherwise.
    int reply() const { return reply_; }
    int curlCode() const { return curlCode_; }

private:
    Kind kind_;
    int reply_;
    int curlCode_;
};

class FtpClient {
public:
    enum class Status { Connecting, Connected, Disconnecting, Disconnected, Transfer };

    struct Events {
        std::function<void(Status)> status;
        std::function<void()> workBegin;
        // Bytes moved so far and the size of the transfer, 0 while it is unknown
        // (a server without SIZE, a listing).
        std::function<void(std::int64_t done, std::int64_t total)> work;
        std::function<void()> workEnd;
    };

    FtpClient();
    ~FtpClient(); // disconnects
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Account; takes effect at the next connect().
    void setHost(const std::string& host) { host_ = host; }
    void setPort(int port) { port_ = port; }
    void setUsername(const std::string& user) { user_ = user; }
    void setPassword(const std::string& password) { password_ = password; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }

    void setEvents(Events events) { events_ = std::move(events); }

    // Disconnects a connected session first, then connects and logs in. The current
    // folder becomes the account's home folder.
    void connect();
    // Ends the session (QUIT). Harmless when not connected.
    void disconnect();
    bool connected() const { return connected_; }

    // Size in bytes of a remote file; nullopt when the server does not report sizes.
    // A file the server says does not exist is an error.
    std::optional<std::int64_t> size(const std::string& remoteName);

    // When a download counts as complete.
    enum class Completion {
        // The server confirmed the transfer (its completion reply), or it closed the
        // connection after the data instead and the bytes received match the announced
        // size (or no size was announced): the update download, whose archive is verified
        // afterwards.
        Lenient,
        // Only the server's completion reply, with the bytes matching the announced size
        // where one is known: a file cut short is never taken for a whole one.
        Confirmed,
    };

    // Downloads a remote file into localFile, written afresh (no resume). The data
    // goes to a hidden temporary file in the same folder that replaces localFile only
    // once the transfer is complete, so a failed download leaves no partial file.
    // maxBytes >= 0 stops the transfer (FtpError of kind TooLarge) as soon as the file is
    // announced or received larger than that.
    void download(const std::string& remoteName, const std::filesystem::path& localFile,
                  Completion completion = Completion::Lenient, std::int64_t maxBytes = -1);

    // Downloads a remote file named by a listing into folder under the same name.
    // Refuses (FtpError) a name that could leave the folder: empty, ".", "..", or
    // holding "/", "\" or NUL. Answers the local path.
    std::filesystem::path downloadInto(const std::string& name, const std::filesystem::path& folder,
                                       Completion completion = Completion::Lenient, std::int64_t maxBytes = -1);

    // Changes the current folder; a folder the server refuses is an error and leaves
    // the current folder as it was.
    void changeDir(const std::string& remoteDir);
    // The current folder as an absolute remote path ("/" for the root).
    const std::string& currentDir() const { return cwd_; }

    // Stores a local file under its own name (or remoteName) in the current folder:
    // a plain store from the start of the file, creating or replacing the remote file.
    void store(const std::filesystem::path& localFile, const std::string& remoteName = {});

    // Names of the entries of the current folder, files and folders, in the server's
    // order, without "." and "..".
    std::vector<std::string> list();

    // Deletes a remote file.
    void remove(const std::string& remoteName);

    // true for a name that may be used as a file name inside a local folder.
    static bool isSafeLocalName(const std::string& name);

private:
    struct Request;
    void requireConnected() const;
    std::string resolve(const std::string& remoteName) const;
    std::string sessionUrl() const; // the server itself: an empty path, no CWD
    std::string urlFor(const std::string& absolutePath) const;
    void reportStatus(Status s) const
    {
        if (events_.status)
            events_.status(s);
    }

    std::string host_;
    int port_ = 21;
    std::string user_;
    std::string password_;
    Events events_;
    void* curl_ = nullptr; // CURL*, kept between operations so the connection is reused
    bool connected_ = false;
    std::string cwd_;
};
