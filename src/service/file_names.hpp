#pragma once
// The name of every file and folder the service keeps on disk, each written here once.
//
//   <base>/                  the folder of the service's configuration file
//     state.json             which logics an operator wants running
//     test-runs/             the store copies of test runs under way, emptied at every start
//     logics/<name>/         one folder per logic
//       config.yml           its configuration
//       logs.txt, logs.txt.1 its own log, and the one before the last rotation
//       versions.yml         its versions and which one is active
//       history.jsonl        its changes of version, one JSON line each
//       store.db             its store (SQLite)
//       <version>/           one folder per version, never changed once written
//         main.<runtime>     the script
//         manifest.json      the protocol the version speaks
//         README.md          what the version is about, when it says
//         .korvelund-module.json   marks a version installed from the Hub (any kind of entry;
//                                  the service never reads or writes it)

#include <string>
#include <string_view>

namespace kl {

inline constexpr std::string_view stateFileName = "state.json";
inline constexpr std::string_view logicsFolderName = "logics";
inline constexpr std::string_view testRunsFolderName = "test-runs";

inline constexpr std::string_view configFileName = "config.yml";
inline constexpr std::string_view logFileName = "logs.txt";
inline constexpr std::string_view rotatedLogSuffix = ".1";
inline constexpr std::string_view versionsFileName = "versions.yml";
inline constexpr std::string_view historyFileName = "history.jsonl";
inline constexpr std::string_view storeFileName = "store.db";

inline constexpr std::string_view manifestFileName = "manifest.json";
inline constexpr std::string_view readmeFileName = "README.md";
inline constexpr std::string_view hubMarkerFileName = ".korvelund-module.json";

// "main." followed by the runtime that config.yml names. The runtime is editable text: callers
// check that the name is a single path element before they use it.
inline std::string scriptFileName(std::string_view runtime) { return "main." + std::string(runtime); }

}  // namespace kl
