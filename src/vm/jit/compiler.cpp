// JitCompiler: eligibility, the compiled-code cache and the outer steps of a
// compilation (build, optional dump, add to the runtime, perf map).
#include <cstdio>
#include <string>
#include <unordered_map>

#include <asmjit/x86.h>

#include "vm/jit/jit.hpp"
#include "vm/jit/eligibility.hpp"
#include "vm/jit/flow.hpp"
#include "vm/jit/perf_map.hpp"
#include "vm/jit/translate.hpp"

namespace morlix {

namespace {

// Keeps the first error the code generator reports (it never throws).
class FirstError : public asmjit::ErrorHandler {
public:
    asmjit::Error error = asmjit::kErrorOk;
    void handleError(asmjit::Error err, const char*, asmjit::BaseEmitter*) override {
        if (error == asmjit::kErrorOk) error = err;
    }
};

}  // namespace

// The runtime owns the memory of the generated code, so each entry in compiled is valid only while
// this JitCompiler lives. Translated code is given the address of cells, which stays fixed because
// Impl is held by pointer.
struct JitCompiler::Impl {
    asmjit::JitRuntime runtime;
    std::unordered_map<uint32_t, JitEntryFn> compiled;
    JitCells cells;
};

JitCompiler::JitCompiler() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
JitCompiler::~JitCompiler() = default;

JitCells& JitCompiler::cells() {
    return impl_->cells;
}

bool JitCompiler::can_compile(const RegMethod& method) const {
    return jit::method_is_eligible(method);
}

std::optional<JitEntryFn> JitCompiler::compile_with_dump(uint32_t method_index, const RegMethod& method, bool dump) {
    // The index alone is the key: a second call with the same index answers the first entry
    // without looking at method or dump. Failures are not stored, so they are tried again.
    if (auto it = impl_->compiled.find(method_index); it != impl_->compiled.end()) return it->second;
    // This test must precede the analysis, which relies on registers lying inside the window and
    // on a SEND following each SELFCALL.
    if (!can_compile(method)) return std::nullopt;
    const jit::MethodFlow flow = jit::analyse(method);

    asmjit::CodeHolder code;
    FirstError errors;
    code.init(impl_->runtime.environment());
    code.setErrorHandler(&errors);
    asmjit::x86::Compiler cc(&code);
    jit::translate(cc, method, flow, &impl_->cells);
    // Errors raised while emitting arrive only through the handler, so it is asked here and again
    // after finalize.
    if (errors.error != asmjit::kErrorOk) return std::nullopt;

    // Taken before finalize, so the text still shows virtual registers.
    if (dump) {
        asmjit::String text;
        asmjit::FormatOptions options;
        asmjit::Formatter::formatNodeList(text, options, &cc);
        std::fprintf(stderr, "=== asmjit x86-64 compiler IR for method %u ===\n%s\n=== End IR ===\n", method_index,
                     text.data());
    }
    if (cc.finalize() != asmjit::kErrorOk || errors.error != asmjit::kErrorOk) return std::nullopt;
    JitEntryFn entry = nullptr;
    if (impl_->runtime.add(&entry, &code) != asmjit::kErrorOk || !entry) return std::nullopt;
    jit::perf_map_add(reinterpret_cast<const void*>(entry), code.codeSize(), method_index);
    impl_->compiled.emplace(method_index, entry);
    return entry;
}

}  // namespace morlix
