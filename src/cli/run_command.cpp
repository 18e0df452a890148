// `run SCRIPT`: read, lex, parse, compile into a VM, run the main method and
// turn the outcome into a message and an exit status.
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/quoted_path.hpp"
#include "cli/script_source.hpp"
#include "sandbox/sandbox_policy.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm/jit/perf_map.hpp"
#include "vm/primitives/support/child_process.hpp"
#include "vm/program/runner.hpp"
#include "vm/program/text_file.hpp"
#include "text/utf8.hpp"

namespace morlix {

namespace {

int compile_and_run(const RunOptions& options, const Program& program, const std::string& text,
                    std::optional<std::string> script_path) {
    SymbolTable symbols;
    SharedSandboxPolicy policy = make_shared_sandbox_policy(options.sandbox);
    auto ready = runner::compile_program_to_vm_impl(program, symbols, text, script_path, std::move(policy));
    if (!ready.ok()) {
        fmt::print(stderr, "{}\n", ready.error().to_string());
        return 1;
    }
    std::unique_ptr<RegVM> vm = std::move(ready.value().vm);
    const uint32_t main_method = ready.value().main_method;

    if (script_path) vm->host->plugin_base_dir = script_parent_dir(*script_path);
    vm->set_script_args(options.args);
    vm->jit->trace = options.trace_jit;
    vm->jit_disabled = options.no_jit;
    runner::apply_env_overrides(*vm);
    // Read once, before the script runs: a script cannot ask for it.
    jit::perf_map_open(vm->host->sandbox->fs.allow_write);

    VmResult result = vm->run(main_method);
    std::optional<std::string> message;
    if (!result.ok()) message = result.error->to_string();
    vm.reset();
    // No child that has ended stays a zombie past the script.
    child_process::reap_ended();
    if (!message) return 0;
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", *message);
    return 1;
}

}  // namespace

int run_command(const RunOptions& options) {
    std::string text;
    std::optional<std::string> script_path;
    if (options.script == "-") {
        text = read_standard_input_text();
    } else {
        script_path = utf8::to_lossy(options.script);
        TextFileResult file = read_text_file(options.script);
        if (!file.ok()) {
            fmt::print(stderr, "failed to read script {}: {}\n", quoted_path(options.script), file.error);
            return 1;
        }
        text = std::move(file.text);
    }
    if (text.empty()) {
        fmt::print(stderr, "no input provided\n");
        return 1;
    }

    std::optional<Program> program = parse_script_or_report(text);
    if (!program) return 1;

    // The VM catches internal failures inside the run itself; this catches
    // those of building it, so that every one ends as a VM panic, never as
    // an uncaught exception.
    try {
        return compile_and_run(options, *program, text, std::move(script_path));
    } catch (const std::exception& e) {
        std::fflush(stdout);
        fmt::print(stderr, "VM panic: {}\n", *e.what() ? e.what() : "unknown VM panic");
        return 1;
    }
}

}  // namespace morlix
