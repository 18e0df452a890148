#pragma once
// Verifying what the interactive loop compiles (test code only): a real
// REPL session (repl::ReplSession) is fed the lines of a text as `morlix-st
// repl` reads them from a pipe, every input runs, and every function that
// each input's compilation made -- its main program, its block methods, its
// methods, the methods a class defined anew has compiled again -- goes
// through the verifier of compiled functions (verifier.hpp) with the binding
// records its compiler kept.
//
// A BindingRecorder installed for the session's life receives each input's
// compiler at the end of its compilation and takes a copy of the input's
// own functions and records (the first input that compiles also loaded the
// prelude: those functions are the prelude's, verified on their own).  The
// copies are verified as soon as the session's symbol table, which the
// compiler does not show, reaches the VM: right after the input compiled,
// or for an input that did not compile, after the next one that did (the
// session is fed one input `nil` at the end when one is still waiting).
//
// The way of compiling is the process's: optimised, or plainly when
// MORLIX_ST_NO_OPT=1 was in the environment when the process made its
// first compiler (vm/program/plain_run.hpp reads it once).  To verify both
// ways, run the session in two processes (morlix-verify does).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vm/compiler/binding_record.hpp"
#include "vm/interp/reg_method.hpp"

namespace morlix::verify {

// One input's compilation, verified.
struct ReplCompilation {
    // The lines of the input in the session's text (from 1).
    uint32_t first_line = 0;
    uint32_t last_line = 0;
    // Its main program compiled (an input that did not still has the
    // methods and blocks it compiled verified).
    bool compiled = false;
    // The names of the functions verified ("main", "Class>>selector",
    // "block K of ..." with K counted from the input's first block).
    std::vector<std::string> functions;
    std::size_t findings = 0;
    // verify_all's: a line per finding, each function with findings
    // followed by its listing.
    std::string report;
};

struct ReplSessionResult {
    // In the order the inputs came.
    std::vector<ReplCompilation> compilations;
    // What the loop prints for each complete input: "=> value" for a value,
    // the error line for an error.
    std::vector<std::string> outputs;
    // What kept the harness from verifying something (empty: nothing).
    std::string problem;
    bool plain = false;  // the way the session compiled
};

struct ReplSessionOptions {
    // Called with each function (the first line of its input, its name, its
    // code and binding record, which may be null) before it is verified, on
    // the copies that are verified: tests hand the verifier broken functions
    // this way.
    std::function<void(uint32_t first_line, const std::string& name, RegMethod& method, FunctionRecord* record)>
        tamper;
    // Called with each compilation as soon as it is verified.
    std::function<void(const ReplCompilation&)> each;
};

// Runs the lines of `in` through a new REPL session as the loop does
// (repl::run_loop: trailing white space dropped, empty lines between inputs
// skipped, "exit" or "quit" ends the session, an input unfinished at the
// end is evaluated as such) and verifies every input's compilation.
// Modules are looked up as the REPL looks them up (from the working
// directory, MORLIX_ST_LIB_PATH).
ReplSessionResult verify_repl_session(std::FILE* in, const ReplSessionOptions& options = {});

}  // namespace morlix::verify
