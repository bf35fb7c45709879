#pragma once
// The command table: each command of korvelund-ctl is one entry, with its arguments, options,
// one line of help and the function that runs it. A new admin route gets its command here.

#include <span>
#include <string>
#include <string_view>

#include "admin_client.hpp"
#include "command_line.hpp"
#include "ctl.hpp"
#include "output.hpp"

namespace kl::ctl {

struct Context {
    const AdminClient& client;
    const Output& out;
    bool json;  // print the API's answers as they are
};

using Run = Outcome (*)(const Context&, const Invocation&);

struct Command {
    std::string_view name;
    // The positional arguments as help shows them; those in brackets are optional, and the
    // count of the others is checked before the command runs.
    std::string_view arguments;
    std::string_view summary;
    std::span<const OptionSpec> options;
    Run run;
};

std::span<const Command> commands();
const Command* findCommand(std::string_view name);

// The handlers, by the part of the API they drive.
Outcome runList(const Context&, const Invocation&);
Outcome runStatus(const Context&, const Invocation&);
Outcome runStats(const Context&, const Invocation&);
Outcome runCreate(const Context&, const Invocation&);
Outcome runStart(const Context&, const Invocation&);
Outcome runStop(const Context&, const Invocation&);
Outcome runRefresh(const Context&, const Invocation&);
Outcome runReload(const Context&, const Invocation&);
Outcome runRollback(const Context&, const Invocation&);
Outcome runDelete(const Context&, const Invocation&);
Outcome runConfig(const Context&, const Invocation&);
Outcome runScript(const Context&, const Invocation&);
Outcome runReadme(const Context&, const Invocation&);
Outcome runLogs(const Context&, const Invocation&);
Outcome runVersions(const Context&, const Invocation&);
Outcome runActivate(const Context&, const Invocation&);
Outcome runDeleteVersion(const Context&, const Invocation&);
Outcome runDeploy(const Context&, const Invocation&);
Outcome runHistory(const Context&, const Invocation&);
Outcome runTest(const Context&, const Invocation&);
Outcome runStore(const Context&, const Invocation&);
Outcome runMetrics(const Context&, const Invocation&);
Outcome runHealth(const Context&, const Invocation&);
Outcome runHelp(const Context&, const Invocation&);

// A YAML file of a logic (`target` answers and takes {"content": …}) opened in the editor and
// saved when changed.
Outcome editAndPut(const Context& ctx, const std::string& name, const std::string& target, std::string_view fileName);

// The help texts; help2man makes the manual page from the first.
std::string programHelp();
std::string commandHelp(const Command& command);

}  // namespace kl::ctl
