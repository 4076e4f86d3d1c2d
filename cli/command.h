#pragma once
// Sub-commands of the `orvel` program register themselves here; each lives in a cmd_*.cpp.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvel::cli {

// Runs a sub-command with its arguments (without the program and sub-command names);
// returns the exit status. Usage errors return 2 after a message on stderr.
using Command = std::function<int(const std::vector<std::string>& args)>;

struct CommandInfo {
    Command run;
    std::string usage;
};

std::map<std::string, CommandInfo>& commands();

struct Register {
    Register(const std::string& name, std::string usage, Command run) {
        commands()[name] = CommandInfo{std::move(run), std::move(usage)};
    }
};

}  // namespace orvel::cli
