#include <Poco/Net/Context.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>

#include <mutex>

#include "launcher/launcher.h"

namespace irvo::launcher {

void install_default_tls_context() {
    static std::once_flag ssl_ready;
    std::call_once(ssl_ready, [] { Poco::Net::initializeSSL(); });

    // The certificate handler comes first: the context may consult it while it is built. No
    // passphrase handler: a client context loads no private key.
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> reject = new Poco::Net::RejectCertificateHandler(false);
    Poco::Net::Context::Params params;
    params.caLocation = certificate_bundle();
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    Poco::Net::SSLManager::instance().initializeClient(nullptr, reject, context);
}

}  // namespace irvo::launcher
