#pragma once
// The test-side FTP server (tests/support/ftp_server.py on pyftpdlib) as a child
// process: serves `root` to one account on 127.0.0.1 at a free port, answers once it
// has greeted a client, and ends with the object. Link the CMake target
// `morlidex_test_support` to get this header and the script's path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"

#ifndef FTP_TEST_SERVER_SCRIPT
#error "link the morlidex_test_support CMake target"
#endif

namespace testsupport {

class FtpTestServer {
public:
    struct Options {
        std::filesystem::path root; // served folder; must exist
        std::string user = "morlidex";
        std::string password = "s3nha ftp";
        bool noSize = false;             // the server does not know SIZE
        bool dropAfterRetr = false;      // hangs up after a download instead of "226"
        long truncateRetr = -1;          // >= 0: sends only so many bytes, then hangs up
        int truncateReply = 0;           // with truncateRetr: answers this code (426, 226) instead of hanging up
        std::string perm = "elradfmwMT"; // pyftpdlib rights; "elr" = read only
        int retrReply = 0;               // > 0: every download is answered this code, nothing sent
    };

    explicit FtpTestServer(Options options) : options_(std::move(options))
    {
        std::vector<std::string> argv{"/usr/bin/python3", FTP_TEST_SERVER_SCRIPT, "--root",     options_.root.string(),
                                      "--user",           options_.user,          "--password", options_.password,
                                      "--perm",           options_.perm};
        if (options_.noSize)
            argv.push_back("--no-size");
        if (options_.dropAfterRetr)
            argv.push_back("--drop-after-retr");
        if (options_.truncateRetr >= 0) {
            argv.push_back("--truncate-retr");
            argv.push_back(std::to_string(options_.truncateRetr));
            if (options_.truncateReply > 0) {
                argv.push_back("--truncate-reply");
                argv.push_back(std::to_string(options_.truncateReply));
            }
        }
        if (options_.retrReply > 0) {
            argv.push_back("--retr-reply");
            argv.push_back(std::to_string(options_.retrReply));
        }
        process_ = std::make_unique<ChildProcess>(argv);
        while (port_ == 0) {
            auto line = process_->readLine();
            if (!line)
                throw std::runtime_error("the FTP test server ended before listening");
            if (line->rfind("PORT ", 0) == 0)
                port_ = std::stoi(line->substr(5));
        }
        waitForGreeting();
    }

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    const Options& options() const { return options_; }

private:
    // Reads the "220" greeting once, so the server is known to answer.
    void waitForGreeting()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error("socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
        std::string greeting;
        timeval limit{10, 0}; // a server that never greets fails the fixture instead of hanging it
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            char buf[256];
            while (greeting.find('\n') == std::string::npos) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                greeting.append(buf, static_cast<size_t>(n));
            }
            const char quit[] = "QUIT\r\n";
            (void)!::write(fd, quit, sizeof quit - 1);
        }
        ::close(fd);
        if (greeting.rfind("220", 0) != 0)
            throw std::runtime_error("the FTP test server does not greet");
    }

    Options options_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace testsupport
