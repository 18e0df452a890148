// Number and printing micro-benchmarks on the slow-path functions.
//   FloatAdd:        arith_add of two floats (the whole out-of-line path).
//   MixedCompare:    compare_values of a LargeInteger with a Fraction.
//   FractionAdd:     (1/3) + (2/3), exact rational work answering 1.
//   BigToDouble:     nearest-even conversion of a 200-bit integer.
//   FormatDouble:    shortest positional text of assorted doubles.
//   FormatArray:     display form of a 1000-element Array of mixed values.
#include <benchmark/benchmark.h>

#include <memory>

#include "vm/object/heap.hpp"
#include "vm/object/numbers.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/reg_vm.hpp"

using namespace morlix;

namespace {

void FloatAdd(benchmark::State& state) {
    RegVM vm;
    NanValue a = NanValue::from_double(1.5), b = NanValue::from_double(2.25);
    for (auto _ : state) {
        ArithResult r = arith_add(vm, a, b);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(FloatAdd);

void MixedCompare(benchmark::State& state) {
    RegVM vm;
    NanValue big = vm.alloc_object(RegHeapObject::LargeInteger{mpz_class("123456789012345678901234567890")});
    NanValue frac = vm.alloc_object(RegHeapObject::Fraction{mpq_class(1, 3)});
    for (auto _ : state) {
        CompareResult r = compare_values(vm, CompareOp::Lt, big, frac);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(MixedCompare);

void FractionAdd(benchmark::State& state) {
    // (1/3) + (2/3) is the integer 1: the exact arithmetic without the
    // allocation of a result (which in a growing heap measures page faults).
    RegVM vm;
    NanValue a = vm.alloc_object(RegHeapObject::Fraction{mpq_class(1, 3)});
    NanValue b = vm.alloc_object(RegHeapObject::Fraction{mpq_class(2, 3)});
    for (auto _ : state) {
        ArithResult r = arith_add(vm, a, b);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(FractionAdd);

void BigToDouble(benchmark::State& state) {
    mpz_class v("1606938044258990275541962092341162602522202993782792835301375");  // ~2^200
    for (auto _ : state) benchmark::DoNotOptimize(bigint_to_double(v));
}
BENCHMARK(BigToDouble);

void FormatDouble(benchmark::State& state) {
    const double values[] = {3.0, 0.1, 1e21, 1e-7, 123456.789, 2.5e-300};
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(format_double(values[i++ % 6]));
}
BENCHMARK(FormatDouble);

void FormatArray(benchmark::State& state) {
    RegVM vm;
    std::vector<NanValue> elems;
    for (int i = 0; i < 1000; ++i) {
        elems.push_back(i % 3 == 0   ? NanValue::small_int(i)
                        : i % 3 == 1 ? NanValue::from_double(i + 0.5)
                                     : vm.alloc_string("element"));
    }
    NanValue arr = vm.alloc_object(RegHeapObject::Array{std::move(elems)});
    for (auto _ : state) benchmark::DoNotOptimize(format_value(vm, arr));
}
BENCHMARK(FormatArray);

}  // namespace
