/*
 * Runs the reference web service over ws.db in its own temporary folder, on a port the kernel
 * picks.
 */
#include "ReferenceWebService.h"

namespace testsupport {

ReferenceWebService::ReferenceWebService()
    : folder_("webservice"), store_(std::make_unique<webservice::Store>((folder_.path() / "ws.db").string())),
      service_(std::make_unique<webservice::WebService>(*store_))
{
    port_ = service_->start("127.0.0.1", 0);
}

ReferenceWebService::~ReferenceWebService()
{
    // The service goes before the store it was built over; the folder holding ws.db goes last.
    service_.reset();
    store_.reset();
}

std::string ReferenceWebService::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

} // namespace testsupport
