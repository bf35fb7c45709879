#pragma once
// The hub's control API: plain HTTP requests on the hub's own port, used by tests and users to
// inject envelopes, read what clients sent, and make the hub refuse, drop or misbehave.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "hub.hpp"

namespace kl::devhub {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

HttpResponse handleControlRequest(Hub& hub, const HttpRequest& request);

}  // namespace kl::devhub
