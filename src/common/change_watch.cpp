/*
 * Wraps one non-blocking inotify instance. Watches are added and removed by id, and drain reads
 * the queued records in blocks and hands them on one at a time.
 */
#include "common/change_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kl {

namespace {

// IN_ONLYDIR makes adding a folder watch fail when the path is something else.
constexpr std::uint32_t folderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t fileEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

ChangeWatch::ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

Result<int> ChangeWatch::add(const std::string& path, Kind kind) {
    if (!fd_.valid()) return fail("watch: no inotify instance");
    const int id = ::inotify_add_watch(fd_.get(), path.c_str(), kind == Kind::folder ? folderEvents : fileEvents);
    if (id < 0) return fail(Error::fromErrno("watch", path, errno));
    return id;
}

void ChangeWatch::remove(int id) {
    if (fd_.valid()) ::inotify_rm_watch(fd_.get(), id);
}

// Without an instance no watch can exist, so nothing was lost and the answer is true.
bool ChangeWatch::drain(const std::function<void(const Notice&)>& notice) {
    if (!fd_.valid()) return true;
    bool complete = true;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return complete;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            // Moves on before the overflow test, whose continue would otherwise read the same
            // record forever. The kernel pads names and counts the padding in len: a 16-byte
            // header with len 16 steps 32 bytes.
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                complete = false;
                continue;
            }
            // The name is a view into the buffer, ending at its first NUL, and holds only during
            // the call. IN_IGNORED is the last record of a watch, also after remove.
            notice(Notice{.id = event.wd,
                          .name = event.len > 0 ? std::string_view(name) : std::string_view(),
                          .ended = (event.mask & IN_IGNORED) != 0});
        }
    }
}

}  // namespace kl
