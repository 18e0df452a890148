// Child process primitives: Process run:args: and output:args:, ChildProcess
// spawn:args:, isFinished, exitCode and wait.  Every start of a program asks
// the sandbox's process check with the whole command text first.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "sandbox/sandbox_policy.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/primitives/host_tables.hpp"
#include "vm/primitives/support/child_process.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::prim {

namespace {

PrimitiveResult ok(NanValue v) { return PrimitiveResult::Success(v); }

std::optional<PrimitiveResult> process_denial(const RegVM& vm, std::string_view command) {
    if (vm.host->sandbox->process.can_exec(command)) return std::nullopt;
    return PrimitiveResult::SandboxViolation(SandboxError::process_exec(command));
}

// The string elements of an Array, in order (anything else is skipped);
// nothing when `v` is no Array.
std::optional<std::vector<std::string>> argument_texts(const RegVM& vm, NanValue v) {
    const auto* a = vm.object_as<RegHeapObject::Array>(v);
    if (a == nullptr) return std::nullopt;
    std::vector<std::string> out;
    for (NanValue e : a->elements) {
        if (auto t = vm.get_str(e)) out.emplace_back(*t);
    }
    return out;
}

// The command and arguments of output:args: and spawn:args:, or the result
// to answer instead (Fail or the sandbox's denial).
struct Start {
    std::string command;
    std::vector<std::string> args;
};
std::optional<PrimitiveResult> take_start(const RegVM& vm, const NanValue* args, std::size_t argc, Start& out) {
    if (argc < 2) return PrimitiveResult::Fail();
    auto command = extract_string_arg(vm, args[0]);
    auto list = argument_texts(vm, args[1]);
    if (!command || !list) return PrimitiveResult::Fail();
    if (auto denied = process_denial(vm, *command)) return std::move(*denied);
    out.command = std::move(*command);
    out.args = std::move(*list);
    return std::nullopt;
}

// A program that could not be started (errno says why) raises an Error naming it.
PrimitiveResult cannot_run(const std::string& command) {
    const int err = errno;
    return PrimitiveResult::Throw(fmt::format("cannot run '{}': {}", command, std::strerror(err)), kClassError);
}

// Every start first reaps the children that have ended, and makes sure
// the collections that follow do too.
void prepare_start(RegVM& vm) {
    child_process::reap_ended();
    vm.host->after_collection = &child_process::reap_ended;
}

PrimitiveResult prim_process_run(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    auto command = extract_string_arg(vm, args[0]);
    if (!command) return PrimitiveResult::Fail();
    if (auto denied = process_denial(vm, *command)) return std::move(*denied);
    auto list = argument_texts(vm, args[1]);
    if (!list) return PrimitiveResult::Fail();
    prepare_start(vm);
    // The child writes to the same standard output: what the script printed
    // before must come first.
    std::cout.flush();
    std::fflush(stdout);
    auto r = child_process::run(*command, *list, interrupt_watch(vm));
    if (r.kind == child_process::RunResult::Kind::NotStarted && out_of_descriptors()) {
        vm.collect_for_resources();
        r = child_process::run(*command, *list, interrupt_watch(vm));
    }
    switch (r.kind) {
        case child_process::RunResult::Kind::Ran: return ok(NanValue::small_int(r.status));
        case child_process::RunResult::Kind::NotStarted: return ok(NanValue::small_int(-1));
        case child_process::RunResult::Kind::Interrupted: break;
    }
    return ok(NanValue::nil());
}

PrimitiveResult prim_process_output(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    Start s;
    if (auto early = take_start(vm, args, argc, s)) return std::move(*early);
    prepare_start(vm);
    auto r = child_process::output(s.command, s.args, interrupt_watch(vm));
    if (r.kind == child_process::RunResult::Kind::NotStarted && out_of_descriptors()) {
        vm.collect_for_resources();
        r = child_process::output(s.command, s.args, interrupt_watch(vm));
    }
    switch (r.kind) {
        case child_process::RunResult::Kind::Ran: return ok(vm.alloc_string(utf8::to_lossy(r.text)));
        case child_process::RunResult::Kind::NotStarted: return cannot_run(s.command);
        case child_process::RunResult::Kind::Interrupted: break;
    }
    return ok(NanValue::nil());
}

PrimitiveResult prim_child_spawn(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    Start s;
    if (auto early = take_start(vm, args, argc, s)) return std::move(*early);
    prepare_start(vm);
    auto handle = child_process::spawn(s.command, s.args);
    if (!handle && out_of_descriptors()) {
        vm.collect_for_resources();
        handle = child_process::spawn(s.command, s.args);
    }
    if (!handle) return cannot_run(s.command);
    RegHeapObject::ChildProcess c;
    c.state = std::make_unique<ChildProcessState>();
    c.state->handle = std::move(handle);
    return ok(vm.alloc_object(std::move(c)));
}

ChildProcessState* child_state(RegVM& vm, NanValue v) {
    auto* c = vm.object_as<RegHeapObject::ChildProcess>(v);
    return c == nullptr ? nullptr : c->state.get();
}

// isFinished also drains the output pipe into the object, so a child that
// writes more than a pipe holds keeps running while the script polls.
PrimitiveResult prim_child_is_finished(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    ChildProcessState* s = child_state(vm, receiver);
    if (s == nullptr) return PrimitiveResult::Fail();
    if (s->exit_status || !s->handle) return ok(NanValue::boolean(true));
    child_process::drain(*s->handle);
    auto ended = child_process::poll_exit(*s->handle);
    if (!ended) return PrimitiveResult::Fail();
    if (*ended) s->exit_status = child_process::exit_code(*s->handle->status);
    return ok(NanValue::boolean(*ended));
}

// A Ctrl-C that ends the wait of exitCode or wait answers nil and leaves
// the object as it was.
PrimitiveResult prim_child_exit_code(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    ChildProcessState* s = child_state(vm, receiver);
    if (s == nullptr) return PrimitiveResult::Fail();
    if (s->exit_status) return ok(NanValue::small_int(*s->exit_status));
    if (!s->handle) return ok(NanValue::small_int(-1));
    const child_process::Waited how = child_process::finish(*s->handle, interrupt_watch(vm));
    if (how == child_process::Waited::Interrupted) return ok(NanValue::nil());
    std::shared_ptr<ProcessHandle> h = std::move(s->handle);
    if (how == child_process::Waited::Failed) return PrimitiveResult::Fail();
    s->exit_status = child_process::exit_code(*h->status);
    s->output = utf8::to_lossy(h->collected);
    return ok(NanValue::small_int(*s->exit_status));
}

PrimitiveResult prim_child_wait(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    ChildProcessState* s = child_state(vm, receiver);
    if (s == nullptr) return PrimitiveResult::Fail();
    std::string text;
    if (s->output) {
        text = *s->output;
    } else if (s->handle) {
        const child_process::Waited how = child_process::finish(*s->handle, interrupt_watch(vm));
        if (how == child_process::Waited::Interrupted) return ok(NanValue::nil());
        std::shared_ptr<ProcessHandle> h = std::move(s->handle);
        if (how == child_process::Waited::Failed) return PrimitiveResult::Fail();
        text = utf8::to_lossy(h->collected);
    }
    // The object is used up: from now on it is an empty string.
    *vm.object_at(receiver) = RegHeapObject(RegHeapObject::HeapString{std::make_shared<const std::string>(), 0, 0, false});
    return ok(vm.alloc_string(std::move(text)));
}

constexpr PrimEntry kEntries[] = {
    {PRIM(process_run), interruptible<prim_process_run>},
    {PRIM(process_output), kBlockingHostCall<prim_process_output>},
    {PRIM(child_process_spawn), retrying_on_exhaustion<prim_child_spawn>},
    {PRIM(child_process_is_finished), prim_child_is_finished},
    {PRIM(child_process_exit_code), interruptible<prim_child_exit_code>},
    {PRIM(child_process_wait), interruptible<prim_child_wait>},
};

}  // namespace

std::span<const PrimEntry> process_primitives() { return kEntries; }

}  // namespace morlix::prim
