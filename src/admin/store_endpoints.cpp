#include "admin/store_endpoints.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "admin/admin_server.hpp"
#include "admin/answers.hpp"
#include "common/json_writer.hpp"
#include "logic/logic_store.hpp"
#include "logic/store_admin.hpp"

namespace kl {

namespace {

// An emptying waits this long for a test run's copy or a listing to let go of the file.
constexpr std::chrono::milliseconds emptyBusyTimeout{5000};

// What one entry adds to the listing's JSON: a comma after the first, its key as a JSON string,
// a colon and the value as stored.
std::size_t listedBytes(std::string_view key, std::string_view value, bool first) {
    return (first ? 0 : 1) + jsonStringContentLength(key) + 3 + value.size();
}

}  // namespace

void handleGetStore(AdminServer& s, const Request& req, Response& res) {
    auto rt = s.get(req.param("name"));
    if (!rt) return writeError(res, 404, "unknown logic");
    // Written while it is read, one value in memory at a time; past the cap only counted, so
    // that the refusal can say how large the listing would be.
    Result<std::size_t> keys;
    std::size_t jsonBytes = 3;  // the braces and the line feed
    bool first = true;
    writeJsonAnswer(res, [&](JsonWriter& writer) {
        writer.beginObject();
        keys = listStore(storePath(rt->dir), maxListedStoreKeys, [&](std::string_view key, std::string_view value) {
            jsonBytes += listedBytes(key, value, std::exchange(first, false));
            if (jsonBytes > maxListedStoreBytes) return;
            writer.key(key);
            writer.raw(value);
        });
        writer.endObject();
    });
    if (!keys) return writeError(res, 500, keys.error().message());
    if (*keys > maxListedStoreKeys) {
        return writeError(res, 413,
                          fmt::format("store holds {} keys — more than the {} that can be listed at once", *keys,
                                      maxListedStoreKeys));
    }
    if (jsonBytes > maxListedStoreBytes) {
        return writeError(res, 413,
                          fmt::format("store holds {} bytes of JSON — more than the {} that can be listed at once",
                                      jsonBytes, maxListedStoreBytes));
    }
}

void handleDeleteStore(AdminServer& s, const Request& req, Response& res) {
    // The lifecycle lock keeps a start out while the store is being emptied.
    auto locked = s.lockLogic(req.param("name"));
    if (!locked) return writeError(res, 404, "unknown logic");
    if (locked->rt->status() == LogicStatus::running) {
        return writeError(res, 409, "logic is running — stop it before emptying its store");
    }
    if (Status emptied = emptyStore(storePath(locked->rt->dir), emptyBusyTimeout); !emptied) {
        return writeError(res, 500, emptied.error().message());
    }
    writeNoContent(res);
}

}  // namespace kl
