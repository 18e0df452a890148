// JIT compile time: one translation of a 120-instruction method (a loop of
// arithmetic, comparisons, branches and array traffic over 12 registers),
// from the eligibility test to the runtime's executable copy.
#include <benchmark/benchmark.h>

#include "vm/jit/jit.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_method.hpp"

using namespace morlix;

namespace {

RegMethod sample_method() {
    RegMethod m;
    auto op = [&](Op o, uint32_t a, uint32_t b, uint32_t c) { m.code.push_back(opcode::abc(o, a, b, c)); };
    op(Op::NEWARR, 11, 64, 1);
    m.code.push_back(opcode::asbx(Op::LOADI, 1, 0));
    const Op mix[] = {Op::ADD, Op::SUB, Op::MUL, Op::MOD, Op::LT, Op::EQ, Op::ADDI, Op::ARRGET, Op::ARRPUT};
    for (uint32_t k = 0; k < 112; ++k) {
        const uint32_t a = 2 + k % 9, b = 1 + (k * 5) % 10, c = 1 + (k * 7) % 10;
        const Op o = mix[k % 9];
        if (o == Op::ARRGET) op(o, a, 11, b);
        else if (o == Op::ARRPUT) op(o, 11, b, c);
        else op(o, a, b, c);
    }
    op(Op::LTI, 2, 1, 100);
    op(Op::JUMPIF, 0, 2, uint32_t(-110) & 0xFF);
    op(Op::RETURN, 1, 0, 0);
    m.num_regs = 12;
    m.num_args = 1;
    return m;
}

void JitCompile(benchmark::State& state) {
    JitCompiler jc;
    const RegMethod m = sample_method();
    uint32_t index = 0;
    for (auto _ : state) {
        auto entry = jc.compile_with_dump(index++, m, false);
        if (!entry) state.SkipWithError("compilation failed");
        benchmark::DoNotOptimize(entry);
    }
    state.counters["instructions"] = double(m.code.size());
}
BENCHMARK(JitCompile)->Unit(benchmark::kMicrosecond);

}  // namespace
