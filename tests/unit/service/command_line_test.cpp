/*
 * Checks how the program's arguments become either settings to run with or an exit status with
 * text to print, and how the file locations follow from those settings. The argument tests go
 * through one helper that supplies the program name, then look at which alternative of the
 * returned variant is held before reading it. The path tests call their function directly and
 * compare plain strings, so they need no such files on disk.
 */
#include "service/command_line.hpp"
#include "service/service_paths.hpp"
#include "common/build_info.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace kl {
namespace {

// The program name goes in front because argv[0] is not an option. No null pointer follows the
// last argument, so the count alone marks the end of the array.
std::variant<CommandLine, CommandLineExit> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "korvelund-lua");
    return parseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, AcceptsEveryOptionSpelling) {
    // In the last spelling the first plain argument ends the options: -bogus after it is not
    // refused, although an unknown option such as -port otherwise exits with status 2.
    const std::vector<std::vector<const char*>> spellings = {
        {"-config", "x/c.yml"}, {"--config", "x/c.yml"}, {"-config=x/c.yml"}, {"--config=x/c.yml"},
        {"-config", "x/c.yml", "ignored", "-bogus"},
    };
    for (const auto& args : spellings) {
        auto result = parse(args);
        ASSERT_TRUE(std::holds_alternative<CommandLine>(result)) << args[0];
        EXPECT_EQ(std::get<CommandLine>(result).configPath, "x/c.yml");
    }
    EXPECT_EQ(std::get<CommandLine>(parse({})).configPath, "services/lua/config.yml");
    // The two options may come in either order and mix the "=" form with the separate one.
    const auto both = std::get<CommandLine>(parse({"--data=/var/lib/kl", "-config", "/etc/kl/c.yml"}));
    EXPECT_EQ(both.dataFolder, "/var/lib/kl");
    EXPECT_EQ(both.configPath, "/etc/kl/c.yml");
}

TEST(CommandLine, VersionExitsZeroWithTheBuildsVersion) {
    for (const char* spelling : {"-version", "--version"}) {
        auto result = parse({spelling});
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << spelling;
        const auto& exit = std::get<CommandLineExit>(result);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.output, "korvelund-lua " + buildDescription() + "\n");
    }
}

TEST(CommandLine, HelpExitsZeroAndBadOptionsExitTwoWithUsage) {
    struct Case {
        std::vector<const char*> args;
        int status;
    };
    // -port is unknown, while -config and -data are known but lack their value; both kinds of
    // mistake give status 2.
    for (const Case& c : {Case{{"-h"}, 0}, Case{{"--help"}, 0}, Case{{"-port", "1"}, 2}, Case{{"-config"}, 2},
                          Case{{"-data"}, 2}}) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << c.args[0];
        const auto& exit = std::get<CommandLineExit>(result);
        EXPECT_EQ(exit.status, c.status) << c.args[0];
        // The usage text is expected in every case, so a mistaken option shows the same help as
        // -h.
        EXPECT_NE(exit.output.find("path to lua config YAML (default \"services/lua/config.yml\")"), std::string::npos);
    }
}

TEST(ServicePaths, DerivedLexicallyFromTheConfigPath) {
    struct Case {
        std::string config, logics, state;
    };
    // A bare file name yields paths without a leading "./", a "./" in the config path is dropped,
    // and a doubled slash does not survive into the results.
    for (const Case& c : {Case{"config.yml", "logics", "state.json"},
                          Case{"services/lua/config.yml", "services/lua/logics", "services/lua/state.json"},
                          Case{"/etc/kl//config.yml", "/etc/kl/logics", "/etc/kl/state.json"},
                          Case{"./config.yml", "logics", "state.json"}}) {
        ServicePaths paths = servicePaths(c.config);
        EXPECT_EQ(paths.logicsFolder, c.logics) << c.config;
        EXPECT_EQ(paths.stateFile, c.state) << c.config;
    }
    // A data folder of its own takes the place of the config file's folder.
    const ServicePaths apart = servicePaths("/etc/kl/config.yml", "/var/lib/kl/");
    // The trailing slash of the data folder must not lead to a double slash here.
    EXPECT_EQ(apart.logicsFolder, "/var/lib/kl/logics");
    EXPECT_EQ(apart.stateFile, "/var/lib/kl/state.json");
}

}  // namespace
}  // namespace kl
