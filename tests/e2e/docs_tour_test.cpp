// The README's and docs/' examples as a reader runs them: for each page, a fresh demo of
// `make run`, then every shell block that calls curl, in the page's order, from a folder where
// build/demo is the demo's folder. Every request must succeed, and an answer the page shows right
// after the commands must be the answer they print (unless the page shortens it with "…").

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "common/files/files.hpp"
#include "support/admin_service.hpp"
#include "support/demo_script.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

// The ports the pages name: the demo's admin port and, as an example, the development hub's
// (which takes a free port at every run).
const std::string pageAdminPort = "8091";
const std::string pageHubPort = "40911";

struct FencedBlock {
    std::string info;  // what follows the opening fence: "sh", "json", …
    std::string text;
    std::size_t firstLine = 0;  // of the opening fence, counting from 1
    std::size_t lastLine = 0;   // of the closing fence
};

std::vector<FencedBlock> fencedBlocks(const std::string& markdown) {
    std::vector<FencedBlock> blocks;
    std::optional<FencedBlock> open;
    std::istringstream lines(markdown);
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (!line.starts_with("```")) {
            if (open) open->text += line + "\n";
        } else if (open) {
            open->lastLine = number;
            blocks.push_back(std::move(*open));
            open.reset();
        } else {
            open = FencedBlock{.info = line.substr(3), .firstLine = number};
        }
    }
    return blocks;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A line such as A=http://127.0.0.1:8091: what it sets stays set for the page's later steps, as
// in the reader's terminal.
bool setsVariable(const std::string& line) {
    static const std::regex assignment(R"([A-Za-z_][A-Za-z0-9_]*=\S*)");
    return std::regex_match(line, assignment);
}

// A shell block is a step of the page's tour when it calls curl or only sets variables.
bool isTourStep(const FencedBlock& block) {
    if (block.info != "sh") return false;
    if (block.text.find("curl ") != std::string::npos) return true;
    const std::vector<std::string> lines = linesOf(block.text);
    return std::all_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.empty() || setsVariable(line); });
}

// Commands of a tour, and the answer the page shows for them when it shows one in full.
struct TourStep {
    std::size_t line = 0;
    std::string commands;
    std::optional<std::string> shownAnswer;
};

std::vector<TourStep> tourOf(const std::string& markdown) {
    const std::vector<FencedBlock> blocks = fencedBlocks(markdown);
    std::vector<TourStep> steps;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!isTourStep(blocks[i])) continue;
        TourStep step{.line = blocks[i].firstLine, .commands = blocks[i].text};
        if (i + 1 < blocks.size()) {
            const FencedBlock& next = blocks[i + 1];
            const bool rightAfter = next.firstLine == blocks[i].lastLine + 1;
            if (rightAfter && next.info == "json" && next.text.find("…") == std::string::npos) {
                step.shownAnswer = next.text;
            }
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The page's commands with the ports of this run's demo in place of those the page names.
std::string withPorts(std::string commands, std::uint16_t adminPort, const std::string& hubPort) {
    for (const std::string host : {"127.0.0.1:", "localhost:"}) {
        commands = replaceAll(commands, host + pageAdminPort, host + std::to_string(adminPort));
    }
    return replaceAll(commands, "127.0.0.1:" + pageHubPort, "127.0.0.1:" + hubPort);
}

// The hosts that URLs in `commands` address.
std::vector<std::string> hostsIn(const std::string& commands) {
    static const std::regex url(R"([a-z]+://([^/:\s'"]+))");
    std::vector<std::string> hosts;
    for (auto it = std::sregex_iterator(commands.begin(), commands.end(), url); it != std::sregex_iterator(); ++it) {
        hosts.push_back((*it)[1]);
    }
    return hosts;
}

// A JSON text without white space between its tokens; nullopt when it is not JSON.
std::optional<std::string> minified(const std::string& json) {
    simdjson::dom::parser parser;
    simdjson::dom::element element;
    if (parser.parse(json).get(element) != simdjson::SUCCESS) return std::nullopt;
    return simdjson::minify(element);
}

struct StepResult {
    std::optional<int> exitCode;
    std::string out;
    std::string err;
};

// Runs the commands in bash, stopping at the first that fails; curl fails on an answer of 400
// or above, after printing it.
StepResult runCommands(const fs::path& cwd, const std::string& commands) {
    SpawnOptions options;
    options.program = "/bin/bash";
    options.args = {"-c", "set -eo pipefail\n"
                          "curl() { command curl --silent --show-error --fail-with-body --max-time 60 \"$@\"; }\n" +
                              commands};
    options.cwd = cwd;
    auto child = ChildProcess::spawn(options);
    if (!child) return {std::nullopt, "", child.error().message()};
    StepResult result{(*child)->waitExit(120s), "", ""};
    (*child)->stop();
    result.out = (*child)->out().text();
    result.err = (*child)->err().text();
    return result;
}

class DocsTour : public ::testing::TestWithParam<fs::path> {};

TEST_P(DocsTour, EveryStepWorksAsWrittenInOrder) {
    const fs::path page = fs::path(KL_SOURCE_DIR) / GetParam();
    auto markdown = readFile(page);
    ASSERT_TRUE(markdown) << markdown.error().message();

    TempDir dir;
    const std::uint16_t adminPort = freeLoopbackPort();
    auto demo = startDemo(dir.path() / "build" / "demo", adminPort);
    ASSERT_TRUE(demo);
    const std::string hubPrefix = "devhub: listening on 127.0.0.1:";
    const auto hubLine = demo->waitForStdout(lineContains(hubPrefix), 60s);
    ASSERT_TRUE(hubLine) << demo->out().text() << demo->err().text();
    const std::string& text = hubLine->text;
    const std::string hubPort = std::to_string(std::stoi(text.substr(text.find(hubPrefix) + hubPrefix.size())));
    ASSERT_TRUE(eventually([&] { return adminCall(adminPort, "GET", "/readyz").status == 200; }))
        << demo->err().text();

    std::string session;
    for (const TourStep& step : tourOf(*markdown)) {
        const std::string where = GetParam().string() + ":" + std::to_string(step.line);
        const std::string commands = withPorts(step.commands, adminPort, hubPort);
        for (const std::string& host : hostsIn(commands)) {
            ASSERT_TRUE(host == "127.0.0.1" || host == "localhost") << where << ": the tour reaches " << host;
        }

        const StepResult result = runCommands(dir.path(), session + commands);
        ASSERT_EQ(result.exitCode, 0) << where << ":\n" << step.commands << "printed:\n" << result.out << result.err;
        if (step.shownAnswer) {
            const auto shown = minified(*step.shownAnswer);
            ASSERT_TRUE(shown) << where << ": the answer shown is no JSON:\n" << *step.shownAnswer;
            EXPECT_EQ(minified(result.out).value_or(result.out), *shown) << where << ":\n" << step.commands;
        }
        for (const std::string& line : linesOf(commands)) {
            if (setsVariable(line)) session += line + "\n";
        }
    }
}

// The README and every page of docs/ that has a tour.
std::vector<fs::path> pagesWithTours() {
    std::vector<fs::path> pages = {"README.md"};
    for (const auto& entry : fs::directory_iterator(fs::path(KL_SOURCE_DIR) / "docs")) {
        if (entry.path().extension() == ".md") pages.push_back(fs::path("docs") / entry.path().filename());
    }
    std::sort(pages.begin() + 1, pages.end());
    std::erase_if(pages, [](const fs::path& page) {
        auto markdown = readFile(fs::path(KL_SOURCE_DIR) / page);
        return !markdown || tourOf(*markdown).empty();
    });
    return pages;
}

std::string pageName(const ::testing::TestParamInfo<fs::path>& info) {
    std::string name = fs::path(info.param).replace_extension().string();
    std::replace_if(name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocsTour, ::testing::ValuesIn(pagesWithTours()), pageName);

}  // namespace
}  // namespace kl::test
