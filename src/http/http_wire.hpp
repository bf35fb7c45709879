#pragma once
// Between Beast's messages and the admin server's own Request and Response: the request parser
// with a body that keeps only a route's limit, the request as handlers see it, and the answer
// as it goes on the wire.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>

#include "http/http_message.hpp"

namespace kl {

// A request body that keeps its first `keep` bytes and drops the rest as it arrives, so that a
// route's limit is also the memory its body can take, while the whole body is still read and
// the connection can carry the next request. Nothing is reserved up front: a client that
// announces a large body and stalls costs only what it has sent.
struct KeptBody {
    struct value_type {
        std::string text;
        std::size_t keep = 0;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            ec = {};
            std::size_t used = 0;
            for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
                const std::size_t room = body_.keep - body_.text.size();
                body_.text.append(static_cast<const char*>(piece.data()), std::min(room, piece.size()));
                used += piece.size();
            }
            return used;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

using RequestParser = boost::beast::http::request_parser<KeptBody>;
using AnswerMessage = boost::beast::http::response<boost::beast::http::string_body>;

// Method, target split into path and query, version and header fields; no body yet.
Request requestFromHead(const RequestParser::value_type& head);

// How an answer goes on the wire.
struct AnswerFraming {
    unsigned version = 11;  // the request's: 10 or 11
    bool head = false;      // the request was HEAD: the length a GET would get, and no body
    bool keepAlive = true;
};

// The message for `res`. Its Content-Length is always that of the body actually sent, whatever
// a handler set; 1xx, 204 and 304 answers have neither length nor body.
AnswerMessage answerMessage(Response res, const AnswerFraming& framing);

// True for a request that does not parse as HTTP, as opposed to a client that went away or
// was too slow.
bool isParseError(const boost::beast::error_code& ec);

}  // namespace kl
