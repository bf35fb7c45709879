/*
 * Answers with the name of the role that the request already carries; no token is examined here.
 */
#include "admin/whoami_endpoint.hpp"

#include "http/answers.hpp"
#include "http/bearer_access.hpp"

namespace kl {

void handleWhoami(AdminServer&, const Request& req, Response& res) {
    writeJsonAnswer(res, [&](JsonWriter& w) {
        w.beginObject();
        w.member("role", roleName(req.role));
        w.endObject();
    });
}

}  // namespace kl
