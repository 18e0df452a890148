#pragma once
// NanValue: the one-word value of the language.
//
// A value is a 64-bit word classified by these tests, in this order:
//   nil 0x7FFC000100000000, false 0x7FFC000200000000, true 0x7FFC000300000000;
//   any word >= 0xFFFC000000000000 is a small integer (low 32 bits, signed);
//   a word without all of 0x7FFC000000000000 set is a double, bits unchanged;
//   otherwise bits 32..35 are a tag: 4 heap object index, 5 symbol (24-bit id),
//   6 class id (bit 31 of the id = class side), 7 string-table index.
// Nothing outside this header looks at the bits.
#include <bit>
#include <cstdint>
#include <type_traits>

namespace morlix {

class NanValue {
public:
    static constexpr uint64_t kNilBits = 0x7FFC000100000000ull;
    static constexpr uint64_t kFalseBits = 0x7FFC000200000000ull;
    static constexpr uint64_t kTrueBits = 0x7FFC000300000000ull;
    static constexpr uint64_t kIntBase = 0xFFFC000000000000ull;
    static constexpr uint64_t kBoxMask = 0x7FFC000000000000ull;
    static constexpr uint64_t kTagMask = 0xFFFC000F00000000ull;  // bit 63 must be clear
    static constexpr uint64_t kObjectBits = 0x7FFC000400000000ull;
    static constexpr uint64_t kSymbolBits = 0x7FFC000500000000ull;
    static constexpr uint64_t kClassBits = 0x7FFC000600000000ull;
    static constexpr uint64_t kStringBits = 0x7FFC000700000000ull;
    // The tag mask without the bit that tells a class (6) from an object (4).
    static constexpr uint64_t kObjectOrClassMask = kTagMask & ~0x0000000200000000ull;
    // Class ids with this bit set name the class side in method lookup.
    static constexpr uint32_t kClassSideBit = 0x80000000u;

    constexpr NanValue() = default;  // nil
    static constexpr NanValue from_bits(uint64_t w) { return NanValue(w); }
    constexpr uint64_t bits() const { return w_; }

    // Constructors of each form.
    static constexpr NanValue nil() { return NanValue(kNilBits); }
    static constexpr NanValue boolean(bool b) { return NanValue(b ? kTrueBits : kFalseBits); }
    static constexpr NanValue small_int(int32_t i) {
        return NanValue(kIntBase | static_cast<uint32_t>(i));
    }
    static NanValue from_double(double d) { return NanValue(std::bit_cast<uint64_t>(d)); }
    static constexpr NanValue object(uint32_t index) { return NanValue(kObjectBits | index); }
    static constexpr NanValue symbol(uint32_t id) { return NanValue(kSymbolBits | (id & 0xFFFFFFu)); }
    static constexpr NanValue class_ref(uint32_t id) { return NanValue(kClassBits | id); }
    static constexpr NanValue string(uint32_t index) { return NanValue(kStringBits | index); }

    // Classification, in the order of the tests above.
    constexpr bool is_nil() const { return w_ == kNilBits; }
    constexpr bool is_false() const { return w_ == kFalseBits; }
    constexpr bool is_true() const { return w_ == kTrueBits; }
    constexpr bool is_bool() const { return w_ == kFalseBits || w_ == kTrueBits; }
    // nil and false are the only false-like values.
    constexpr bool is_falsy() const { return w_ == kNilBits || w_ == kFalseBits; }
    constexpr bool is_int() const { return w_ >= kIntBase; }
    constexpr bool is_double() const { return (w_ & kBoxMask) != kBoxMask; }
    // Tag tests include bit 63 in the mask, so no small integer passes them.
    constexpr bool is_object() const { return (w_ & kTagMask) == kObjectBits; }
    constexpr bool is_symbol() const { return (w_ & kTagMask) == kSymbolBits; }
    constexpr bool is_class() const { return (w_ & kTagMask) == kClassBits; }
    constexpr bool is_string() const { return (w_ & kTagMask) == kStringBits; }
    // An object or a class reference (tags 4 and 6, one test): the only
    // values that can be an instance or a class of the program.
    constexpr bool is_object_or_class() const { return (w_ & kObjectOrClassMask) == kObjectBits; }

    // Payloads; callers test the form first.
    constexpr int32_t as_int() const { return static_cast<int32_t>(static_cast<uint32_t>(w_)); }
    double as_double() const { return std::bit_cast<double>(w_); }
    constexpr uint32_t as_index() const { return static_cast<uint32_t>(w_); }
    constexpr uint32_t as_symbol() const { return static_cast<uint32_t>(w_ & 0xFFFFFFu); }
    constexpr uint32_t as_class() const { return static_cast<uint32_t>(w_); }
    constexpr uint32_t low32() const { return static_cast<uint32_t>(w_); }

    friend constexpr bool operator==(NanValue a, NanValue b) { return a.w_ == b.w_; }
    friend constexpr bool operator!=(NanValue a, NanValue b) { return a.w_ != b.w_; }

private:
    constexpr explicit NanValue(uint64_t w) : w_(w) {}
    uint64_t w_ = kNilBits;
};

static_assert(sizeof(NanValue) == 8);
static_assert(std::is_trivially_copyable_v<NanValue>);

}  // namespace morlix
