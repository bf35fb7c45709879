/*
 * Holds a map of logic names to status texts and mirrors it to one JSON file. loadDesiredState
 * fills the map once; after that get, set, note and saveNotes share it under one mutex. A change
 * reaches the disk at once through set, or later through note followed by saveNotes, with
 * notesUnsaved_ carrying the debt between the two. Either way writeLocked writes the whole map,
 * not the single entry.
 */
#include "service/desired_state.hpp"

#include <filesystem>

#include "common/files/files.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"

namespace kl {

namespace {

Status parseInto(std::string_view content, std::map<std::string, std::string>& data) {
    JsonParser parser;
    auto document = parser.parse(content);
    if (!document) return fail(document.error());
    // A document that is just `null` leaves the map empty and counts as success.
    if (document->isNull()) return {};
    if (!document->isObject()) {
        return failf("expected an object of logic names to statuses, got {}", jsonTypeName(*document));
    }
    for (const JsonMember member : JsonMembers(*document)) {
        auto status = readString(member.value, member.key);
        if (!status) return fail(status.error());
        data[std::string(member.key)] = std::string(*status);
    }
    return {};
}

}  // namespace

std::string encodeDesiredState(const std::map<std::string, std::string>& data) {
    std::string out;
    JsonWriter writer(out, 2);
    writeStringMap(writer, data);
    return out;
}

bool shouldAutoStart(const std::string& name, const DesiredState& state, const LogicConfig& cfg) {
    // A recorded entry outranks auto_start in both directions: "stopped" keeps a logic down even
    // with auto_start true, and "running" starts one whose auto_start is false.
    if (auto desired = state.get(name)) return *desired == statusText(LogicStatus::running);
    return cfg.autoStartOrDefault();
}

Result<std::unique_ptr<DesiredState>> loadDesiredState(const std::string& path) {
    auto state = std::make_unique<DesiredState>(path);
    auto content = readFile(path);
    if (!content) {
        if (content.error().isNotFound()) return state;
        return fail(content.error());
    }
    if (content->empty()) return state;
    // No lock is taken because nobody else holds this object yet. A parse that fails halfway drops
    // the entries read so far together with the object.
    if (Status parsed = parseInto(*content, state->data_); !parsed) {
        return wrapped(fmt::format("parse {}", path), parsed.error());
    }
    return state;
}

std::optional<std::string> DesiredState::get(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = data_.find(name);
    if (it == data_.end()) return std::nullopt;
    return it->second;
}

Status DesiredState::set(const std::string& name, const std::string& status) {
    std::lock_guard lock(mu_);
    const auto it = data_.find(name);
    if (it != data_.end() && it->second == status) return {};
    // The old text is copied before it is overwritten; no value means the name was new, so undoing
    // erases it instead of restoring a text.
    std::optional<std::string> before;
    if (it != data_.end()) before = it->second;
    data_[name] = status;
    Status written = writeLocked();
    if (!written) {
        if (before) {
            data_[name] = *before;
        } else {
            data_.erase(name);
        }
    }
    return written;
}

void DesiredState::note(const std::string& name, const std::string& status) {
    std::lock_guard lock(mu_);
    // An unknown name gets an empty entry here, which differs from a non-empty status and so
    // counts as a change.
    std::string& entry = data_[name];
    if (entry == status) return;
    entry = status;
    notesUnsaved_ = true;
}

Status DesiredState::saveNotes() {
    std::lock_guard lock(mu_);
    if (!notesUnsaved_) return {};
    return writeLocked();
}

// The caller must already hold mu_, which is not recursive, so locking again here would be an
// error.
Status DesiredState::writeLocked() {
    const std::filesystem::path file(path_);
    // A bare "state.json" has no parent path, so there is no folder to make.
    if (file.has_parent_path()) {
        if (Status made = makeFolders(file.parent_path()); !made) return made;
    }
    Status written = writeFileAtomic(file, encodeDesiredState(data_));
    // The full map went out, so a write made by set settles earlier notes too. After a failure the
    // flag keeps its value and saveNotes can try again.
    if (written) notesUnsaved_ = false;
    return written;
}

}  // namespace kl
