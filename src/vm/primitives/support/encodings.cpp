/*
 * Decodes bytes in a named encoding to UTF-8 text. The name picks an encoding, a leading
 * byte-order mark may override it, and the bytes then go to the UTF-8 repair routine, the UTF-16
 * or windows-1252 decoder here, or iconv. Input that cannot be decoded turns into U+FFFD rather
 * than an error, so callers get text in every case and no failure to check.
 */
#include "vm/primitives/support/encodings.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::encodings {

namespace {

enum class Enc { Utf8, ShiftJis, EucJp, Gbk, EucKr, Big5, Windows1252 };

// Names are compared exactly, so they must arrive in lower case; "SJIS" would fall through to
// UTF-8 like an unknown name.
Enc encoding_for(std::string_view name) {
    struct Row {
        std::string_view name;
        Enc enc;
    };
    static constexpr Row kRows[] = {
        {"utf8", Enc::Utf8},          {"utf-8", Enc::Utf8},
        {"sjis", Enc::ShiftJis},      {"cp932", Enc::ShiftJis},
        {"shift-jis", Enc::ShiftJis}, {"shift_jis", Enc::ShiftJis},
        {"eucjp", Enc::EucJp},        {"euc-jp", Enc::EucJp},
        {"gbk", Enc::Gbk},            {"cp936", Enc::Gbk},
        {"gb2312", Enc::Gbk},         {"cp949", Enc::EucKr},
        {"euc-kr", Enc::EucKr},       {"big5", Enc::Big5},
        {"cp950", Enc::Big5},         {"latin1", Enc::Windows1252},
        {"latin-1", Enc::Windows1252}, {"iso-8859-1", Enc::Windows1252},
        {"cp1252", Enc::Windows1252}, {"windows-1252", Enc::Windows1252},
    };
    for (const Row& r : kRows) {
        if (r.name == name) return r.enc;
    }
    return Enc::Utf8;
}

// The iconv names of the multi-byte encodings, chosen as the supersets
// browsers decode under those labels.
const char* iconv_name(Enc e) {
    switch (e) {
        case Enc::ShiftJis: return "CP932";
        case Enc::EucJp: return "EUC-JP";
        case Enc::Gbk: return "GB18030";
        case Enc::EucKr: return "CP949";
        case Enc::Big5: return "BIG5-HKSCS";
        // decode_with_encoding deals with UTF-8 and windows-1252 before it asks for an iconv name,
        // so they do not get here.
        default: return "UTF-8";
    }
}

// Converts with iconv to UTF-8; each byte iconv rejects becomes U+FFFD and
// the conversion resumes at the next byte.
std::string decode_iconv(std::string_view bytes, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    // When iconv does not offer the encoding, the bytes are read as UTF-8 with replacements
    // instead of failing.
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8::to_lossy(bytes);
    std::string out;
    // Two-byte characters commonly become three bytes in UTF-8, hence half as much again; this is
    // only a hint, as the string can grow.
    out.reserve(bytes.size() * 3 / 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::array<char, 4096> buf;
    while (in_left > 0) {
        char* o = buf.data();
        std::size_t o_left = buf.size();
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        // Output is saved before the result is looked at, because iconv may have converted a good
        // stretch before it stopped at an error.
        out.append(buf.data(), buf.size() - o_left);
        if (r != static_cast<std::size_t>(-1)) continue;
        // The buffer was full. iconv has already moved `in` past what it converted, so the next
        // round goes on from there with an empty buffer.
        if (errno == E2BIG) continue;
        // EILSEQ: a malformed sequence; EINVAL: an incomplete one at the end.
        utf8::append(out, 0xFFFD);
        // The input stops in the middle of a character; one U+FFFD stands for the whole tail,
        // however many bytes it has.
        if (errno == EINVAL) break;
        // Pointer and count must move together. Skipping a single byte lets a valid character that
        // starts right after the bad one still be decoded.
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
    iconv_close(cd);
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> uint32_t {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
    };
    // `i` counts bytes, and a unit is read only when both of its bytes are there.
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                uint32_t lo = unit(i);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    i += 2;
                    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    continue;
                }
            }
            // Only the high surrogate has been consumed, so the unit after it is decoded in its
            // own right and not lost.
            utf8::append(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            utf8::append(out, 0xFFFD);
        } else {
            utf8::append(out, u);
        }
    }
    if (i < bytes.size()) utf8::append(out, 0xFFFD);
    return out;
}

std::string decode_windows_1252(std::string_view bytes) {
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else if (b < 0xA0) {
            // Only 0x80 to 0x9F differ from Latin-1: 0x80 becomes U+20AC. From 0xA0 up the byte
            // value is itself the code point.
            utf8::append(out, kHigh[b - 0x80]);
        } else {
            utf8::append(out, b);
        }
    }
    return out;
}

std::string decode_with_encoding(std::string_view bytes, std::string_view name) {
    const Enc enc = encoding_for(name);
    if (enc == Enc::Utf8) return utf8::to_lossy(bytes);
    // The marks are tested before the named decoder runs and are cut off the text. A windows-1252
    // file that really begins with the bytes FF FE is therefore read as UTF-16.
    if (starts_with(bytes, "\xEF\xBB\xBF")) return utf8::to_lossy(bytes.substr(3));
    if (starts_with(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
    if (starts_with(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
    if (enc == Enc::Windows1252) return decode_windows_1252(bytes);
    return decode_iconv(bytes, iconv_name(enc));
}

}  // namespace morlix::encodings
