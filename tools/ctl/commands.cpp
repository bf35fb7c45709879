/*
 * Holds the fixed table that ties each command name to its argument pattern, help line, options
 * and handler. findCommand looks a name up in it, and commands hands out the whole table in order.
 * All of it is constant data that lives as long as the program, so the spans and pointers given
 * out stay valid. The option tables must come before the command table, whose entries refer to
 * them.
 */
#include "commands.hpp"

#include <algorithm>

namespace kl::ctl {

namespace {

// An array cannot have zero elements, so this one holds a blank entry that the span below, of
// length 0, leaves out.
constexpr OptionSpec none[] = {{"", "", ""}};
constexpr std::span<const OptionSpec> noOptions(none, 0);

constexpr OptionSpec listOptions[] = {{"--names", "", "only the names, one per line"}};
constexpr OptionSpec createOptions[] = {{"--description", "TEXT", "the logic's description"}};
// Shared by "config" and "versions"; a change here alters both commands.
constexpr OptionSpec editOptions[] = {{"--edit", "", "open it in $VISUAL or $EDITOR and save it when changed"}};
// The parser does not tie the two together: parseLine accepts --as-new-version without --edit.
constexpr OptionSpec scriptOptions[] = {
    {"--edit", "", "open it in $VISUAL or $EDITOR and save it when changed"},
    {"--as-new-version", "", "with --edit: save it as a new local version (for an immutable one)"},
};
// parseLine files these under "-n" and "-f", the first spellings, so a handler must ask for those
// names. Swapping the order within a spelling changes the key.
constexpr OptionSpec logsOptions[] = {
    {"-n|--lines", "N", "the last N lines (default 50)"},
    {"-f|--follow", "", "keep printing lines as they are written, until interrupted"},
};
// The empty value name makes --reload a flag: parseLine refuses "--reload=x", while --from must
// have a value.
constexpr OptionSpec deployOptions[] = {
    {"--from", "VERSION", "fork this version rather than the active one"},
    {"--reload", "", "then reload the running logic onto the new version"},
};
// parseLine keeps values as text and does not check them against the value name. Of repeated
// --envelope options, Invocation::values returns each in the order given, but Invocation::value
// only the last.
constexpr OptionSpec testOptions[] = {
    {"--script", "FILE", "try this script rather than the active version's"},
    {"--envelope", "JSON|@FILE", "an envelope to hand the script; repeat for more"},
    {"--advance", "MS", "then run the timers due within MS of virtual time"},
};
constexpr OptionSpec helpOptions[] = {{"--commands", "", "each command and its arguments, one per line"}};
constexpr OptionSpec storeOptions[] = {{"--clear", "", "empty the store (the logic must be stopped)"}};

// In the order help lists them.
constexpr Command table[] = {
    {"list", "", "list the logics with their status", listOptions, runList},
    {"status", "NAME", "show one logic: status, versions, settings", noOptions, runStatus},
    {"stats", "NAME", "show one logic's figures and last failures", noOptions, runStats},
    {"create", "NAME", "create a logic with a first version (not started)", createOptions, runCreate},
    {"start", "NAME", "start a logic", noOptions, runStart},
    {"stop", "NAME", "stop a logic (after its on_stop)", noOptions, runStop},
    {"refresh", "NAME", "read a logic's folder again (config.yml, version folders)", noOptions, runRefresh},
    {"reload", "NAME", "move a running logic onto its active version without stopping it", noOptions, runReload},
    {"rollback", "NAME", "undo the newest change of the active version", noOptions, runRollback},
    {"delete", "NAME", "delete a stopped logic and its folder", noOptions, runDelete},
    {"config", "NAME", "print a logic's config.yml", editOptions, runConfig},
    {"script", "NAME [VERSION]", "print a logic's main.lua (the active version's unless named)", scriptOptions,
     runScript},
    {"readme", "NAME", "print the active version's README.md", noOptions, runReadme},
    {"logs", "NAME", "print the end of a logic's log", logsOptions, runLogs},
    {"versions", "NAME", "list a logic's versions (--edit: its versions.yml)", editOptions, runVersions},
    {"activate", "NAME VERSION", "make a version active (it runs from the next start or reload)", noOptions,
     runActivate},
    {"delete-version", "NAME VERSION", "delete a version that is neither active nor running", noOptions,
     runDeleteVersion},
    {"deploy", "NAME FILE", "save a script file as a new active version", deployOptions, runDeploy},
    {"history", "NAME", "list the changes of a logic's active version", noOptions, runHistory},
    {"test", "NAME", "try a script on envelopes in a sandbox, touching nothing", testOptions, runTest},
    {"store", "NAME [KEY]", "print a logic's stored keys, or one key's value", storeOptions, runStore},
    {"metrics", "", "print every figure in the Prometheus text format", noOptions, runMetrics},
    {"health", "", "say whether the service is alive and ready", noOptions, runHealth},
    {"help", "[COMMAND]", "show the help of korvelund-ctl or of one command", helpOptions, runHelp},
};

}  // namespace

std::span<const Command> commands() { return table; }

// The match is exact and minds case, so "stat" finds neither "status" nor "stats". An unknown or
// empty name gives nullptr, which the caller must test for.
const Command* findCommand(std::string_view name) {
    // The search runs in table order and stops at the first match, so a second entry with the same
    // name would never be found.
    const auto found = std::ranges::find(table, name, &Command::name);
    return found == std::end(table) ? nullptr : &*found;
}

}  // namespace kl::ctl
