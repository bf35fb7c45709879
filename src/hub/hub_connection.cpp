/*
 * Keeps one hub connection going at a time on the calling thread, each with its own io_context and
 * session. The loop waits between attempts, and a cancelled token cuts short both the session and
 * the wait.
 */
#include "hub/hub_connection.hpp"

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "common/log.hpp"
#include "hub/proxy_env.hpp"

namespace kl {

void reconnectLoop(HubLink& link, std::stop_token token, const Config& cfg, const HubLinkOptions& options) {
    const ReconnectTiming& timing = options.timing;
    Backoff backoff(cfg.reconnectBaseMs, cfg.reconnectMaxMs);
    while (!token.stop_requested()) {
        const auto started = timing.now();
        if (auto ended = connect(link, token, cfg, options); !ended && !token.stop_requested()) {
            serviceLog("lua: korvelund: {} — reconnecting in {}ms", ended.error(), backoff.currentMs());
        }
        if (token.stop_requested()) return;
        if (timing.now() - started > backoffResetAfter) backoff.reset();
        if (!timing.sleep(jittered(backoff.currentMs(), timing.uniform()), token)) return;
        // Growing after the wait makes the first retry use the base: with base 1000 and ceiling
        // 5000, short-lived connections are followed by about 1000, 2000, 4000, then 5000 ms.
        backoff.grow();
    }
}

Status connect(HubLink& link, std::stop_token token, const Config& cfg, const HubLinkOptions& options) {
    auto url = parseHubUrl(cfg.korvelundWsUrl);
    if (!url) return wrapped("dial", url.error());
    auto proxy = proxyFromEnvironment(*url);
    if (!proxy) return wrapped("dial", proxy.error());

    DialSettings dial;
    dial.proxy = std::move(*proxy);
    dial.extraTrustPem = options.extraTrustPem;

    boost::asio::io_context ioc(1);
    auto session = std::make_shared<HubSession>(ioc, link, cfg, std::move(*url), std::move(dial), options.limits, token);
    // The watcher: cancelling the service ends whatever step is under way, at once.
    std::stop_callback watcher(token, [&ioc, session] {
        // The stop callback may run on another thread, so it posts to the socket's thread. If the
        // token is already cancelled, it runs during construction, and the posted handler waits
        // until run(), after start() has created the dial.
        boost::asio::post(ioc, [session] { session->stopForService(); });
    });
    session->start();
    ioc.run();
    link.setWriterWake({});  // the session clears it when it ends; this holds whatever way it went
    return session->outcome();
}

}  // namespace kl
