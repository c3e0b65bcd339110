// tsgen: writes DVB transport streams of a test network for Telvana's tests,
// benchmarks and demonstrations. See usageText() in options.cpp.
#include <chrono>
#include <exception>
#include <iostream>

#include "tools/tsgen/generator.h"
#include "tools/tsgen/options.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tsgen::ParseResult parsed = tsgen::parseOptions(args);
    if (!parsed.options) {
        std::cerr << "tsgen: " << parsed.error << "\n(see tsgen --help)\n";
        return 2;
    }
    if (parsed.options->help) {
        std::cout << tsgen::usageText();
        return 0;
    }
    try {
        const auto begin = std::chrono::steady_clock::now();
        tsgen::generate(*parsed.options, std::cerr);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        std::cerr << "tsgen: done in " << elapsed.count() << " s\n";
    } catch (const std::exception& error) {
        std::cerr << "tsgen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
