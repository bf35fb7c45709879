/*
 * Sets up TLS over the connected socket and sends gathered bytes in rounds. Each round moves what
 * has piled up into a second buffer and writes it whole, and its completion starts the next round
 * until nothing is left. The caller's callback then runs once, with success or with the first
 * write error.
 */
#include "hub/hub_transport.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>

namespace kl {

namespace net = boost::asio;

Status HubTransport::startTls(std::shared_ptr<net::ssl::context> context, const std::string& host) {
    tlsContext_ = std::move(context);
    tls_ = std::make_unique<TlsStream>(socket_, *tlsContext_);
    tls_->set_verify_mode(net::ssl::verify_peer);
    tls_->set_verify_callback(net::ssl::host_name_verification(host));

    // Server Name Indication names hosts only; an address literal is never sent.
    boost::system::error_code notAnAddress;
    net::ip::make_address(host, notAnAddress);
    if (notAnAddress && !SSL_set_tlsext_host_name(tls_->native_handle(), host.c_str())) {
        return fail("tls: cannot set the server name");
    }
    return {};
}

void HubTransport::flush(std::function<void(ErrorCode)> done) {
    gathering_ = false;
    flushing_ = true;
    flushDone_ = std::move(done);
    sendGathered();
}

void HubTransport::sendGathered() {
    if (gathered_.empty()) {
        flushing_ = false;
        // The callback is moved out and the flag cleared before the call, so `done` may itself
        // start another flush.
        auto done = std::move(flushDone_);
        done(ErrorCode{});
        return;
    }
    // The swap keeps the bytes under write still while new writes append to `gathered_`, which may
    // reallocate.
    sending_.swap(gathered_);
    gathered_.clear();
    auto onSent = [this](ErrorCode ec, std::size_t) {
        sending_.clear();
        if (ec) {
            flushing_ = false;
            // Bytes gathered behind a failed write are dropped, not sent later.
            gathered_.clear();
            auto done = std::move(flushDone_);
            done(ec);
            return;
        }
        sendGathered();
    };
    if (tls_) {
        net::async_write(*tls_, net::buffer(sending_), std::move(onSent));
    } else {
        net::async_write(socket_, net::buffer(sending_), std::move(onSent));
    }
}

void HubTransport::close() {
    ErrorCode ignored;
    socket_.close(ignored);
}

}  // namespace kl
