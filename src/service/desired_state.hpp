#pragma once
// Which logics an operator wants running, remembered across restarts in "state.json".
// Starting a logic records "running", stopping it through the admin API "stopped";
// shutdown and crashes record nothing, so those logics start again at the next boot.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "service/logic_config.hpp"
#include "service/logic_status.hpp"

namespace kl {

class DesiredState {
public:
    explicit DesiredState(std::string path) : path_(std::move(path)) {}

    std::optional<std::string> get(const std::string& name) const;
    // Records the status and rewrites the file; nothing is written when the entry already says
    // so. When the write fails the entry is set back, so that memory and file agree and no later
    // write of another entry carries a change that was answered as failed.
    Status set(const std::string& name, const std::string& status);
    // Records the status without writing: the boot notes its starts and saves them once.
    void note(const std::string& name, const std::string& status);
    // Rewrites the file when a note changed an entry since the last write.
    Status saveNotes();

    const std::string& path() const { return path_; }

private:
    friend Result<std::unique_ptr<DesiredState>> loadDesiredState(const std::string& path);
    Status writeLocked();

    mutable std::mutex mu_;  // guards data_ and every write of the file
    const std::string path_;
    std::map<std::string, std::string> data_;
    bool notesUnsaved_ = false;
};

// A missing or empty file gives an empty state; anything but a JSON object of texts (or null) fails.
Result<std::unique_ptr<DesiredState>> loadDesiredState(const std::string& path);

// Whether a logic starts at boot: its desired-state entry when it has one ("running" starts it,
// any other text does not), else its own auto_start.
bool shouldAutoStart(const std::string& name, const DesiredState& state, const LogicConfig& cfg);

// The file's exact form: two-space indentation, names in byte order, no final line break.
std::string encodeDesiredState(const std::map<std::string, std::string>& data);

}  // namespace kl
