// Base64 (standard alphabet, strict canonical decoding), SHA-256 and
// HMAC-SHA256 digests as lower-case hex, and the Error raised for a failed
// data-format read.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "vm/object/heap.hpp"
#include "vm/primitives/data_convert.hpp"
#include "vm/primitives/data_tables.hpp"
#include "vm/interp/reg_vm.hpp"
#include "text/utf8.hpp"

namespace morlix::prim {

namespace {

// The bytes of a ByteArray or the UTF-8 bytes of a string of either kind.
std::optional<std::string> extract_bytes(const RegVM& vm, NanValue v) {
    // The bytes are copied out, so the callers hash or encode a buffer of their own. A value that
    // is neither string nor ByteArray gives nothing, which they turn into Fail.
    if (auto s = vm.get_str(v)) return std::string(*s);
    if (const auto* b = vm.object_as<RegHeapObject::ByteArray>(v)) {
        return std::string(b->bytes.begin(), b->bytes.end());
    }
    return std::nullopt;
}

std::string hex_of(const unsigned char* digest, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // High half first, so the byte 0x0F becomes "0f" and every byte takes exactly two digits.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest sha256_of(std::string_view bytes) {
    Digest d{};
    // Passing d.data() makes OpenSSL write into this local array; with a null pointer it would use
    // a static buffer shared between calls.
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

// HMAC over SHA-256 with a 64-byte block.
Digest hmac_sha256(std::string_view message, std::string_view key) {
    constexpr std::size_t kBlock = 64;
    // Zero-filled, so a key shorter than the block is padded with zero bytes by the copies below.
    std::array<unsigned char, kBlock> k{};
    // Only a key longer than the block is hashed first: 65 bytes become a 32-byte digest and 32
    // zeros, while 64 bytes are used as they stand.
    if (key.size() > kBlock) {
        const Digest kd = sha256_of(key);
        std::copy(kd.begin(), kd.end(), k.begin());
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    // Each buffer starts with one block of key mixed with its own constant. The message follows
    // the inner block, and the digest of that follows the outer block, so the final hash covers 64
    // + 32 bytes.
    std::string inner(kBlock, '\0');
    std::string outer(kBlock, '\0');
    for (std::size_t i = 0; i < kBlock; ++i) {
        inner[i] = char(k[i] ^ 0x36);
        outer[i] = char(k[i] ^ 0x5C);
    }
    inner.append(message);
    const Digest id = sha256_of(inner);
    outer.append(reinterpret_cast<const char*>(id.data()), id.size());
    return sha256_of(outer);
}

// A character's position is its 6-bit value. sextet() is the inverse and must change together with
// this table.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // '=' also ends here, so padding that base64_decode has not accepted beforehand is reported as
    // an invalid character.
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char because a plain char may be negative, and sign extension would
    // then spill into the other bytes of n.
    auto at = [&](std::size_t j) { return static_cast<unsigned char>(bytes[j]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46 and so "TWFu".
        const uint32_t n = (uint32_t(at(i)) << 16) | (uint32_t(at(i + 1)) << 8) | at(i + 2);
        out.push_back(kAlphabet[n >> 18]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, with zeros standing in for the absent ones: "M" is 0x4D0000,
        // giving 19 and 16, then two pads, "TQ==".
        const uint32_t n = (uint32_t(at(i)) << 16) | (rest == 2 ? uint32_t(at(i + 1)) << 8 : 0);
        out.push_back(kAlphabet[n >> 18]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Nothing unless `text` is canonical padded Base64; the reason in `why`.
std::optional<std::string> base64_decode(std::string_view text, std::string& why) {
    // An empty text passes this test, skips the loop and decodes to an empty string. `why` is
    // written only on failure.
    if (text.size() % 4 != 0) {
        why = "length is not a multiple of 4";
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const auto c = static_cast<unsigned char>(text[i + std::size_t(j)]);
            // Padding counts only as the third or fourth character of the last group; anywhere
            // else '=' goes on to sextet() and is refused.
            if (c == '=' && last && j >= 2) {
                s[j] = 0;
                ++pad;
                continue;
            }
            // After a pad only another pad may follow, so "TQ=A" fails at position 4, counted from
            // 1.
            s[j] = pad > 0 ? -1 : sextet(c);
            if (s[j] < 0) {
                why = "invalid character at position " + std::to_string(i + std::size_t(j) + 1);
                return std::nullopt;
            }
        }
        const uint32_t n = (uint32_t(s[0]) << 18) | (uint32_t(s[1]) << 12) | (uint32_t(s[2]) << 6) | uint32_t(s[3]);
        // The bits that padding drops must be zero, so each byte sequence has a single accepted
        // spelling: "TQ==" decodes to "M", but "TR==" leaves 0x1000 in the low 16 bits and is
        // refused.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
            why = "non-zero bits after the last byte";
            return std::nullopt;
        }
        out.push_back(char(n >> 16));
        if (pad < 2) out.push_back(char((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(char(n & 0xFF));
    }
    return out;
}

namespace {

PrimitiveResult prim_base64_encode(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto bytes = extract_bytes(vm, args[0]);
    if (!bytes) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.alloc_string(base64_encode(*bytes)));
}

PrimitiveResult prim_base64_decode(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto text = vm.get_str(args[0]);
    if (!text) {
        // The reason is stored before failing, because Fail carries no text; prim_read_failure
        // later raises it as an Error.
        set_read_failure("Base64 decode: the argument is not a string");
        return PrimitiveResult::Fail();
    }
    std::string why;
    auto bytes = base64_decode(*text, why);
    if (!bytes) {
        set_read_failure("Base64 decode: " + why);
        return PrimitiveResult::Fail();
    }
    // The kind of the result depends on the content: bytes that form valid UTF-8 come back as a
    // string, others as a ByteArray. "/w==" decodes to the single byte 0xFF, which is not UTF-8,
    // and so gives a ByteArray.
    if (utf8::is_valid(*bytes)) return PrimitiveResult::Success(vm.alloc_string(std::move(*bytes)));
    RegHeapObject::ByteArray arr;
    arr.bytes.assign(bytes->begin(), bytes->end());
    return PrimitiveResult::Success(vm.alloc_object(std::move(arr)));
}

PrimitiveResult prim_sha256(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto bytes = extract_bytes(vm, args[0]);
    if (!bytes) return PrimitiveResult::Fail();
    const Digest d = sha256_of(*bytes);
    // The answer is the text form of the digest, 64 hex digits, not its 32 raw bytes.
    return PrimitiveResult::Success(vm.alloc_string(hex_of(d.data(), d.size())));
}

PrimitiveResult prim_hmac_sha256(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    // The message comes first and the key second. Either may be a string or a ByteArray,
    // independently of the other.
    auto message = extract_bytes(vm, args[0]);
    auto key = extract_bytes(vm, args[1]);
    if (!message || !key) return PrimitiveResult::Fail();
    const Digest d = hmac_sha256(*message, *key);
    return PrimitiveResult::Success(vm.alloc_string(hex_of(d.data(), d.size())));
}

// Raises an Error telling why the last data-format read failed (the
// library's fallback methods of the readers reach it through a pragma).
PrimitiveResult prim_read_failure(RegVM&, const NanValue&, const NanValue*, std::size_t) {
    const std::string& why = read_failure();
    // With no stored reason a general message is raised, so the Error never has an empty text.
    return PrimitiveResult::Throw(why.empty() ? std::string("data format read failed") : why, kClassError);
}

constexpr PrimEntry kEntries[] = {
    {PRIM(read_failure), prim_read_failure},
    {PRIM(base64_encode), prim_base64_encode},
    {PRIM(base64_decode), prim_base64_decode},
    {PRIM(sha256), prim_sha256},
    {PRIM(hmac_sha256), prim_hmac_sha256},
};

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const PrimEntry> codec_primitives() { return kEntries; }

}  // namespace morlix::prim
