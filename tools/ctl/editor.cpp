/*
 * Hands a text to the user's editor through a temporary file and reads back what was saved.
 * editText creates the file, writeAll fills it, and runEditor forks a shell and blocks until the
 * editor ends. A failed step comes back as a refusal, and once the file exists it is removed on
 * each way out of editText.
 */
#include "editor.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "common/files/files.hpp"

namespace kl::ctl {

namespace {

std::string editorCommand() {
    for (const char* name : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "sensible-editor";
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        // A signal can interrupt the write before a byte goes out, so it is tried again. A short
        // write only drops what was written from the front of the text and loops.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The editor setting may hold arguments ("code --wait"), so the shell runs it, with the file as
// its last argument and never as part of the command text.
Outcome runEditor(const std::string& path) {
    const std::string editor = editorCommand();
    const pid_t pid = ::fork();
    if (pid < 0) return refused("editor: cannot start a process");
    if (pid == 0) {
        // The shell takes "sh" as $0, so the path arrives as $1. With EDITOR set to "code --wait"
        // the script is code --wait "$1", and a path with spaces stays one argument.
        const std::string script = editor + " \"$1\"";
        ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return refused("editor: lost its process");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return refused(fmt::format("editor {} failed — nothing was saved", editor));
    }
    return {};
}

}  // namespace

CtlResult<std::optional<std::string>> editText(const std::string& text, std::string_view suffix) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) return refused(fmt::format("editor: {}", ec.message()));
    // mkstemps replaces the six X in place and needs them right before the suffix, whose length it
    // is told: 4 for ".yml".
    std::string pattern = (folder / fmt::format("korvelund-ctl-XXXXXX{}", suffix)).string();
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return refused(fmt::format("editor: cannot create a file in {}", folder.string()));
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{pattern};
    // Written through the descriptor mkstemps opened, so the file keeps its owner-only mode.
    const bool written = writeAll(fd, text);
    ::close(fd);
    if (!written) return refused(fmt::format("editor: cannot write {}", pattern));
    if (Outcome edited = runEditor(pattern); !edited) return std::unexpected(edited.error());
    // Read again by name, because many editors save by replacing the file rather than writing into
    // the one first opened.
    auto edited = readFile(pattern);
    if (!edited) return refused(fmt::format("editor: {}", edited.error().message()));
    if (*edited == text) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*edited));
}

}  // namespace kl::ctl
