#include "admin/store_endpoints.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "admin/admin_server.hpp"
#include "common/json/json_writer.hpp"
#include "http/answers.hpp"
#include "logic/store/logic_store.hpp"
#include "logic/store/store_admin.hpp"

namespace kl {

namespace {

// An emptying waits this long for a test run's copy or a listing to let go of the file.
constexpr std::chrono::milliseconds emptyBusyTimeout{5000};

// The listing's JSON: its braces and line feed, and for each entry its key in quotes, a colon,
// its value as stored and a comma after the first. Keys count as stored: the few that need
// escapes as JSON take more, which the listing counts as it writes.
std::size_t listingBytes(const StoreSize& size) {
    return 3 + 3 * size.keys + (size.keys > 0 ? size.keys - 1 : 0) + size.bytes;
}

std::size_t listedBytes(std::string_view key, std::string_view value, bool first) {
    return (first ? 0 : 1) + jsonStringContentLength(key) + 3 + value.size();
}

std::string tooLarge(std::size_t bytes) {
    return fmt::format("store holds {} bytes of JSON — more than the {} that can be listed at once", bytes,
                       maxListedStoreBytes);
}

}  // namespace

void handleGetStore(AdminServer&, LogicRuntime& rt, const Request&, Response& res) {
    // Listed only when it fits, and written while it is read, one value in memory at a time.
    const auto fits = [](const StoreSize& size) {
        return size.keys <= maxListedStoreKeys && listingBytes(size) <= maxListedStoreBytes;
    };
    Result<StoreSize> size;
    std::size_t written = 3;  // the braces and the line feed
    bool first = true;
    writeJsonAnswer(res, [&](JsonWriter& writer) {
        writer.beginObject();
        size = listStore(storePath(rt.dir), fits, [&](std::string_view key, std::string_view value) {
            written += listedBytes(key, value, std::exchange(first, false));
            if (written > maxListedStoreBytes) return;  // only counted from here on
            writer.rawMember(key, value);
        });
        writer.endObject();
    });
    if (!size) return writeError(res, 500, size.error().message());
    if (size->keys > maxListedStoreKeys) {
        return writeError(res, 413,
                          fmt::format("store holds {} keys — more than the {} that can be listed at once", size->keys,
                                      maxListedStoreKeys));
    }
    if (!fits(*size)) return writeError(res, 413, tooLarge(listingBytes(*size)));
    if (written > maxListedStoreBytes) return writeError(res, 413, tooLarge(written));
}

// The lifecycle lock keeps a start out while the store is being emptied.
void handleDeleteStore(AdminServer&, LogicRuntime& rt, const Request&, Response& res) {
    if (rt.status() == LogicStatus::running) {
        return writeError(res, 409, "logic is running — stop it before emptying its store");
    }
    if (Status emptied = emptyStore(storePath(rt.dir), emptyBusyTimeout); !emptied) {
        return writeError(res, 500, emptied.error().message());
    }
    writeNoContent(res);
}

}  // namespace kl
