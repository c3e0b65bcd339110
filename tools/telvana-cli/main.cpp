// telvana-cli: the headless front end of Telvana. Commands are added as the
// subsystems behind them land.
#include "telvana_version.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

void printHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: telvana-cli [--help] [--version] COMMAND [ARGS...]\n"
                 "\n"
                 "Headless front end of Telvana, the digital-television receiver and recorder.\n"
                 "\n"
                 "Options:\n"
                 "  --help       show this text and exit\n"
                 "  --version    show the version and exit\n"
                 "\n"
                 "Commands:\n"
                 "  (none yet)\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printHelp(stderr);
        return 2;
    }
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        printHelp(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("telvana-cli %s\n", TELVANA_VERSION);
        return 0;
    }
    std::fprintf(stderr, "telvana-cli: unknown command '%s' (see --help)\n", argv[1]);
    return 2;
}
