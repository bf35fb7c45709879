#include "admin/store_endpoints.hpp"

#include <chrono>

#include <fmt/format.h>

#include "admin/admin_server.hpp"
#include "http/answers.hpp"
#include "logic/store/logic_store.hpp"
#include "logic/store/store_admin.hpp"

namespace kl {

namespace {

// An emptying waits this long for a test run's copy or a listing to let go of the file.
constexpr std::chrono::milliseconds emptyBusyTimeout{5000};

void writeListing(Response& res, const StoreListing& listing) {
    writeJsonAnswer(res, [&](JsonWriter& writer) {
        writer.beginObject();
        for (const StoreEntry& entry : listing.entries) {
            writer.rawMember(entry.key, entry.value);
        }
        writer.endObject();
    });
}

}  // namespace

void handleGetStore(AdminServer&, LogicRuntime& rt, const Request&, Response& res) {
    auto listing = listStore(storePath(rt.dir), maxListedStoreKeys);
    if (!listing) return writeError(res, 500, listing.error().message());
    if (listing->count > maxListedStoreKeys) {
        return writeError(res, 413,
                          fmt::format("store holds {} keys — more than the {} that can be listed at once",
                                      listing->count, maxListedStoreKeys));
    }
    writeListing(res, *listing);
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
