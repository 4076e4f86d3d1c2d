#include <exception>
#include <iostream>

#include "command.h"

namespace orvel::cli {
std::map<std::string, CommandInfo>& commands() {
    static std::map<std::string, CommandInfo> table;
    return table;
}
}  // namespace orvel::cli

static int usage() {
    std::cerr << "usage: orvel COMMAND [ARGS]\n";
    for (const auto& [name, info] : orvel::cli::commands()) std::cerr << "  " << info.usage << "\n";
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    auto& table = orvel::cli::commands();
    auto it = table.find(argv[1]);
    if (it == table.end()) {
        std::cerr << "orvel: unknown command '" << argv[1] << "'\n";
        return usage();
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        return it->second.run(args);
    } catch (const std::exception& e) {
        std::cerr << "orvel " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
}
