/*
 * Keeps a bounded list of failures with the newest at the front; readers get a copy, so they hold
 * no lock while using it.
 */
#include "metrics/failure_log.hpp"

#include "common/timestamp.hpp"

namespace kl {

namespace {

std::string keptText(std::string_view error) {
    // A three-byte character at bytes 8190 to 8192 straddles the limit: the cut moves from 8192
    // back to 8190 and drops it whole. The marker comes on top of the limit.
    if (error.size() <= FailureLog::maxErrorBytes) return std::string(error);
    // Cut on a character boundary: a continuation byte never starts one.
    std::size_t cut = FailureLog::maxErrorBytes;
    while (cut > 0 && (static_cast<unsigned char>(error[cut]) & 0xC0) == 0x80) --cut;
    return std::string(error.substr(0, cut)) + " … (cut)";
}

}  // namespace

void FailureLog::add(std::string_view kind, std::string_view topic, std::string_view error) {
    // Built before locking, so the text is not copied under the lock.
    Failure failure{formatRfc3339(nowUtcSeconds()), std::string(kind), std::string(topic), keptText(error)};
    std::lock_guard lock(mu_);
    failures_.push_front(std::move(failure));
    if (failures_.size() > capacity) failures_.pop_back();
}

std::vector<Failure> FailureLog::newestFirst() const {
    std::lock_guard lock(mu_);
    return {failures_.begin(), failures_.end()};
}

}  // namespace kl
