// morlix-verify: compiles Smalltalk files as the runner does (with the
// prelude, modules looked up beside each file first) and verifies every
// function the compiler made for them (tests/verify/verifier.hpp).
//
//   morlix-verify [--fast|--plain|--both] [--prelude] [--quiet] PATH...
//
// A PATH that is a directory stands for every *.st file below it but the
// prelude's (lib/Collections.st, lib/Core/Core.st).  A library module
// (lib/NAME/NAME.st) is verified as a script importing it compiles it.  Each file
// is compiled optimised (--fast), plainly as MORLIX_ST_NO_OPT=1 compiles
// (--plain), or both ways (--both, the default); only the file's own
// functions are verified (with the modules and files it loads), not the
// prelude's, which --prelude verifies once.  A file that does not lex, parse
// or compile is reported and skipped: it makes no functions to verify.
//
// Prints one line per finding ("MODE PATH: FUNCTION: INDEX: KIND: DETAIL"),
// each function with findings followed by its listing, then a closing line
// "verified N functions in M compilations: K findings".  Exit status 1 when any
// finding was made, 2 on a usage error.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "verify_compilation.hpp"

namespace fs = std::filesystem;
using namespace morlix;

namespace {

struct Totals {
    std::size_t functions = 0;
    std::size_t files = 0;
    std::size_t findings = 0;
};

// Verifies the functions of `c` from the given counts on; prints findings
// prefixed with `label`.
void verify_and_print(const testing_support::Compilation& c, const std::string& label, std::size_t first_block,
                      std::size_t first_method, bool quiet, Totals& totals) {
    const verify::Verified v = verify::verify_compilation(c, first_block, first_method);
    totals.functions += v.functions;
    totals.findings += v.findings;
    if (v.findings == 0) return;
    // Finding lines get the label; listings stay as they are.
    std::istringstream lines(v.report);
    std::string line;
    while (std::getline(lines, line)) {
        // A listing's words start with their index, right-aligned.
        const std::size_t digits = line.find_first_not_of(' ');
        const bool listing = line.rfind("listing of ", 0) == 0 ||
                             (digits != std::string::npos && std::isdigit(static_cast<unsigned char>(line[digits])));
        if (listing && quiet) continue;
        std::cout << (listing ? "    " : label + ": ") << line << "\n";
    }
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    bool fast = true, plain = true, prelude = false, quiet = false;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fast") {
            fast = true;
            plain = false;
        } else if (arg == "--plain") {
            fast = false;
            plain = true;
        } else if (arg == "--both") {
            fast = plain = true;
        } else if (arg == "--prelude") {
            prelude = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "usage: morlix-verify [--fast|--plain|--both] [--prelude] [--quiet] PATH...\n";
            return 2;
        } else if (fs::is_directory(arg)) {
            // The prelude's texts are verified as the prelude (--prelude).
            const fs::path lib = fs::weakly_canonical(fs::path(MORLIX_SOURCE_DIR) / "lib");
            for (const auto& e : fs::recursive_directory_iterator(arg)) {
                if (!e.is_regular_file() || e.path().extension() != ".st") continue;
                const fs::path p = fs::weakly_canonical(e.path());
                if (p == lib / "Collections.st" || p == lib / "Core" / "Core.st") continue;
                files.push_back(e.path());
            }
        } else {
            files.emplace_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    Totals totals;
    // The compiler reports some things on standard error as it goes; the
    // findings are what this tool prints.
    std::fflush(stderr);
    for (const bool is_plain : {false, true}) {
        if ((is_plain && !plain) || (!is_plain && !fast)) continue;
        const std::string mode = is_plain ? "plain" : "fast";
        testing_support::CompileOptions options;
        options.prelude = true;
        options.plain = is_plain;
        if (prelude) {
            auto empty = testing_support::compile_source("", options);
            verify_and_print(*empty, mode + " prelude", 0, 0, quiet, totals);
        }
        const testing_support::PreludeCounts counts = verify::prelude_counts(is_plain);
        const std::size_t first_block = counts.blocks, first_method = counts.methods;
        for (const fs::path& file : files) {
            ++totals.files;
            const std::string label = mode + " " + file.string();
            // A library module (lib/NAME/NAME.st) is compiled as a script
            // importing it would have it, from the tree it lies in.
            std::string text, dir = file.parent_path().string();
            if (const fs::path d = file.parent_path(); d.parent_path().filename() == "lib" &&
                                                       file.stem() == d.filename()) {
                text = "Module import: '" + d.filename().string() + "'.\n";
                dir = d.parent_path().parent_path().string();
            } else {
                text = read_file(file);
            }
            try {
                auto c = testing_support::compile_script(text, dir, options);
                verify_and_print(*c, label, first_block, first_method, quiet, totals);
            } catch (const std::exception& e) {
                if (!quiet) std::cout << label << ": not verified: " << e.what() << "\n";
            }
        }
    }
    std::cout << fmt::format("verified {} functions in {} compilations: {} findings\n", totals.functions, totals.files,
                             totals.findings);
    return totals.findings ? 1 : 0;
}
