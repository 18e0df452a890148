// Interpreter micro-benchmarks on hand-assembled methods.
//   CountingLoop: 100M iterations of ADDI + LT + JUMPIF (3 instructions each);
//                 the "ns_per_instr" counter is the figure to watch.
//   FibSend:      fib(30) as a recursive SEND of a method on Integer's row.
//   BlockLoop:    a loop calling a one-argument block with value: 1M times.
#include <benchmark/benchmark.h>

#include <memory>

#include "vm/object/heap.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/object/symbol.hpp"

using namespace morlix;

namespace {

struct Bench {
    std::unique_ptr<RegVM> vm = std::make_unique<RegVM>();
    SymbolTable symbols;

    // Class names and the well-known and operator selectors are interned into one symbol table,
    // and symbol_names is copied from it only after the last of them, so that it covers them all.
    Bench() {
        auto ids = vm->init_builtin_classes();
        std::unordered_map<std::string, uint32_t> names;
        for (auto& [n, id] : ids) names[n] = symbols.intern(n);
        vm->patch_builtin_class_names(names);
        vm->intern_well_known_selectors(symbols);
        // Adds one row per builtin class in id order, so that rows can be indexed by class id, as
        // FibSend does with kClassInteger.
        for (uint32_t id = 0; id < kBuiltinClassCount; ++id) {
            UnifiedClass row;
            row.class_id = id;
            row.superclass = vm->classes[id].superclass;
            vm->unified_methods.rows.push_back(std::move(row));
        }
        vm->intern_operator_selectors(symbols);
        vm->symbol_names = symbols.names();
        // Keeps the measurements on the interpreter.
        vm->jit_disabled = true;
    }
    // Packs a selector constant: the symbol id in the low 24 bits and the argument count from bit
    // 24 up, so ids must stay below 2^24. "value:" with one argument gives 1 << 24 | id. The name
    // table is copied again because intern may have added a symbol.
    NanValue selector(const char* text, uint32_t argc) {
        uint32_t id = symbols.intern(text);
        vm->symbol_names = symbols.names();
        return NanValue::from_bits(NanValue::kSymbolBits | (uint64_t(argc) << 24) | id);
    }
};

uint32_t w(Op o, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    return opcode::abc(o, a, b, c);
}

void CountingLoop(benchmark::State& state) {
    constexpr int32_t kIterations = 100'000'000;
    Bench b;
    RegMethod m;
    m.constants = {NanValue::small_int(kIterations)};
    // R0 counts, R1 holds the comparison and R2 the limit. Jump offsets are signed bytes relative
    // to the jump itself: JUMPIF sits at index 4, and 0xFE is -2, which leads back to ADDI at
    // index 2. HALT answers R0.
    m.code = {
        opcode::asbx(Op::LOADI, 0, 0),
        opcode::asbx(Op::LOADK, 2, 0),
        w(Op::ADDI, 0, 0, 1),          // loop:
        w(Op::LT, 1, 0, 2),
        w(Op::JUMPIF, 0, 1, 0xFE),     // -2
        w(Op::HALT),
    };
    m.num_regs = 3;
    uint32_t mi = b.vm->add_method(std::move(m));
    for (auto _ : state) {
        b.vm->frames.clear();
        VmResult r = b.vm->run(mi);
        if (!r.ok() || r.value.as_int() != kIterations) state.SkipWithError("wrong result");
    }
    // A rate that is then inverted gives seconds per instruction. One iteration counts as 300
    // million instructions; the two loads and the HALT are left out.
    state.counters["ns_per_instr"] = benchmark::Counter(
        double(state.iterations()) * 3.0 * kIterations,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CountingLoop)->Unit(benchmark::kMillisecond);

void FibSend(benchmark::State& state) {
    Bench b;
    NanValue fib = b.selector("fib", 0);
    // Integer>>fib  ^self < 2 ifTrue: [self] ifFalse: [(self - 1) fib + (self - 2) fib]
    RegMethod m;
    // SEND takes the result register, the receiver register and the index of the selector in this
    // list, so each method that sends fib needs it as its own constant 0.
    m.constants = {fib};
    m.code = {
        w(Op::LOADSELF, 0),
        w(Op::LTI, 1, 0, 2),
        w(Op::JUMPIFNOT, 0, 1, 2),
        w(Op::RETURN, 0),
        w(Op::SUBI, 2, 0, 1),
        w(Op::SEND, 2, 2, 0),
        w(Op::SUBI, 3, 0, 2),
        w(Op::SEND, 3, 3, 0),
        w(Op::ADD, 0, 2, 3),
        w(Op::RETURN, 0),
    };
    m.num_regs = 4;
    m.selector_id = fib.as_symbol();
    m.class_id = kClassInteger;
    uint32_t fm = b.vm->add_method(std::move(m));
    // The method is entered in the class's own table and in its unified row under the same symbol,
    // so both lead to the same code.
    b.vm->classes[kClassInteger].methods[fib.as_symbol()] = fm;
    b.vm->unified_methods.rows[kClassInteger].methods[fib.as_symbol()] = MethodEntry::bytecode(fm);

    RegMethod main;
    main.constants = {fib};
    // Changing the argument 30 also means changing the expected 832040 and the send count, which
    // is 2 * fib(31) - 1 = 2 * 1346269 - 1 and includes this first send.
    main.code = {opcode::asbx(Op::LOADI, 1, 30), w(Op::SEND, 0, 1, 0), w(Op::HALT)};
    main.num_regs = 2;
    uint32_t mi = b.vm->add_method(std::move(main));
    for (auto _ : state) {
        b.vm->frames.clear();
        VmResult r = b.vm->run(mi);
        if (!r.ok() || r.value.as_int() != 832040) state.SkipWithError("wrong result");
    }
    // fib(30) makes 2,692,537 sends.
    state.counters["ns_per_send"] = benchmark::Counter(double(state.iterations()) * 2692537.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(FibSend)->Unit(benchmark::kMillisecond);

void BlockLoop(benchmark::State& state) {
    constexpr int32_t kIterations = 1'000'000;
    Bench b;
    NanValue value1 = b.selector("value:", 1);
    // Block [:x | x + 1]
    RegMethod blk;
    blk.code = {w(Op::ADDI, 1, 0, 1), w(Op::BLOCKRET, 1)};
    blk.num_regs = 2;
    blk.num_args = 1;
    // The block has to be added before main is assembled, because CLOSURE carries its method
    // index.
    uint32_t bm = b.vm->add_method(std::move(blk));
    // acc := 0. 1 to: N do: [:i | acc := blk value: acc]
    RegMethod main;
    main.constants = {value1, NanValue::small_int(kIterations)};
    // SEND expects the argument in the register after the receiver, hence the copies into R5 and
    // R6 on each pass. The result goes straight back to acc in R1, which the last MOVE puts into
    // R0 for HALT.
    main.code = {
        opcode::asbx(Op::CLOSURE, 0, int32_t(bm)),
        opcode::asbx(Op::LOADI, 1, 0),    // acc
        opcode::asbx(Op::LOADI, 2, 0),    // i
        opcode::asbx(Op::LOADK, 3, 1),    // N
        w(Op::MOVE, 5, 0),                // loop: receiver
        w(Op::MOVE, 6, 1),                // argument
        w(Op::SEND, 1, 5, 0),             // acc := blk value: acc
        w(Op::ADDI, 2, 2, 1),
        w(Op::LT, 4, 2, 3),
        w(Op::JUMPIF, 0, 4, 0xFB),        // -5
        w(Op::MOVE, 0, 1),
        w(Op::HALT),
    };
    main.num_regs = 7;
    uint32_t mi = b.vm->add_method(std::move(main));
    for (auto _ : state) {
        b.vm->frames.clear();
        // Drops what earlier runs allocated, so the heap does not grow with the iteration count.
        // Main's constants are a symbol and a small integer, so they do not refer to heap objects.
        b.vm->heap.clear();
        VmResult r = b.vm->run(mi);
        if (!r.ok() || r.value.as_int() != kIterations) state.SkipWithError("wrong result");
    }
    // The figure is the time of a whole loop pass, so it includes the two MOVEs, the ADDI, the LT
    // and the JUMPIF around the call.
    state.counters["ns_per_block_call"] = benchmark::Counter(double(state.iterations()) * kIterations,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BlockLoop)->Unit(benchmark::kMillisecond);

}  // namespace
