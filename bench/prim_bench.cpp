// Micro-benchmarks of value primitives called directly over a RegVM.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vm/vm.hpp"

using namespace morlix;

namespace {

PrimitiveResult call(RegVM& vm, uint16_t id, NanValue receiver, std::vector<NanValue> args) {
    return vm.call_primitive(vm.primitives.get(id), receiver, args.data(), args.size());
}

std::string csv_line(int fields) {
    std::string s;
    for (int i = 0; i < fields; ++i) s += "field" + std::to_string(i) + ",";
    return s;
}

// split: over a 1,000-field line (windows over one buffer, no copies).
void BM_StringSplit(benchmark::State& state) {
    RegVM vm;
    NanValue text = vm.alloc_string(csv_line(1000));
    NanValue sep = vm.alloc_string(",");
    for (auto _ : state) {
        vm.strings.truncate(2);  // drop the previous pieces without a collection
        vm.heap.clear();
        benchmark::DoNotOptimize(call(vm, 303, text, {sep}).value());
    }
}
BENCHMARK(BM_StringSplit);

// indexOf: of a late needle in a 64 KiB text.
void BM_StringIndexOf(benchmark::State& state) {
    RegVM vm;
    std::string big(65536, 'a');
    big += "needle";
    NanValue text = vm.alloc_string(big);
    NanValue needle = vm.alloc_string("needle");
    for (auto _ : state) benchmark::DoNotOptimize(call(vm, 351, text, {needle}).value());
}
BENCHMARK(BM_StringIndexOf);

// nextPutAll: of a short text into a stream.
void BM_StreamAppend(benchmark::State& state) {
    RegVM vm;
    NanValue stream = vm.alloc_object(RegHeapObject::StringStream{});
    NanValue piece = vm.alloc_string("piece-");
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(vm, 321, stream, {piece}).value());
        if (++n % 100000 == 0) vm.object_as<RegHeapObject::StringStream>(stream)->buffer.clear();
    }
}
BENCHMARK(BM_StreamAppend);

// at:put: and at: with small-integer and string keys on a 10,000-entry Dictionary.
void BM_DictIntKeys(benchmark::State& state) {
    RegVM vm;
    NanValue d = vm.alloc_object(RegHeapObject::Dictionary{});
    for (int i = 0; i < 10000; ++i) call(vm, 401, d, {NanValue::small_int(i), NanValue::small_int(i)});
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(vm, 400, d, {NanValue::small_int(i)}).value());
        i = (i + 7) % 10000;
    }
}
BENCHMARK(BM_DictIntKeys);

void BM_DictStringKeys(benchmark::State& state) {
    RegVM vm;
    NanValue d = vm.alloc_object(RegHeapObject::Dictionary{});
    std::vector<NanValue> keys;
    for (int i = 0; i < 10000; ++i) {
        keys.push_back(vm.alloc_string("key" + std::to_string(i)));
        call(vm, 401, d, {keys.back(), NanValue::small_int(i)});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(vm, 400, d, {keys[i]}).value());
        i = (i + 7) % keys.size();
    }
}
BENCHMARK(BM_DictStringKeys);

// A cached regular expression against a short text.
void BM_RegexMatchCached(benchmark::State& state) {
    RegVM vm;
    NanValue text = vm.alloc_string("GET /users/42/profile HTTP/1.1");
    NanValue pattern = vm.alloc_string("^GET /users/(\\d+)/");
    for (auto _ : state) benchmark::DoNotOptimize(call(vm, 314, text, {pattern}).value());
}
BENCHMARK(BM_RegexMatchCached);

}  // namespace
