#pragma once
// One WebSocket connection of the hub: accepts the upgrade whose request the HTTP entry has
// already read, then reads client messages into the hub and writes what the hub sends, one
// message at a time.

#include <deque>
#include <memory>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "hub.hpp"

namespace kl::devhub {

class HubSession : public Peer, public std::enable_shared_from_this<HubSession> {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    HubSession(Hub& hub, boost::beast::tcp_stream&& stream);

    void start(Request request);
    void send(std::shared_ptr<const std::string> text) override;
    void drop() override;
    void setReading(bool reading) override;

private:
    void onAccept(const boost::system::error_code& ec);
    void readNext();
    void onRead(const boost::system::error_code& ec);
    // Hands the message in the buffer to the hub and reads the next one.
    void handleMessage();
    void writeNext();
    void onWrite(const boost::system::error_code& ec);
    // Closes the socket once; the failing read then detaches the session from the hub.
    void end(std::string reason);

    Hub& hub_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    Request request_;
    std::deque<std::shared_ptr<const std::string>> outbound_;
    bool writing_ = false;
    bool ended_ = false;
    bool reading_ = true;
    bool heldMessage_ = false;  // read after reading stopped; handled once it resumes
    std::string reason_;  // why the session ended, for the hub's closed line
};

}  // namespace kl::devhub
