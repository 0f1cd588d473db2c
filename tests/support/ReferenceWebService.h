#pragma once
// The reference web service as tests run it: in the calling process, on 127.0.0.1 at a
// port the kernel picks, over a user file of its own (ws.db in a temporary folder).
// Seed it through store() before or while it serves.
#include "TestFiles.h"
#include "WebService.h"
#include "WebServiceStore.h"

#include <memory>
#include <string>

namespace testsupport {

class ReferenceWebService {
public:
    ReferenceWebService();
    ~ReferenceWebService();
    ReferenceWebService(const ReferenceWebService&) = delete;
    ReferenceWebService& operator=(const ReferenceWebService&) = delete;

    webservice::Store& store() { return *store_; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>/", the form of the client's [geral] url.
    std::string url() const;
    const fs::path& dir() const { return folder_.path(); }

private:
    TempFolder folder_;
    std::unique_ptr<webservice::Store> store_;
    std::unique_ptr<webservice::WebService> service_;
    int port_ = 0;
};

} // namespace testsupport
