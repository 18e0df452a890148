#pragma once
// Decoding file bytes in a named text encoding (File read:encoding:).
#include <string>
#include <string_view>

namespace morlix::encodings {

// The text of `bytes` read in the encoding called `name` (already lowercased):
// utf8/utf-8, the Japanese (sjis, cp932, shift-jis, shift_jis, eucjp,
// euc-jp), Chinese (gbk, cp936, gb2312, big5, cp950) and Korean (cp949,
// euc-kr) names, and latin1/latin-1/iso-8859-1/cp1252/windows-1252 (all read
// as windows-1252).  Any other name reads UTF-8.  For the named non-UTF-8
// encodings a byte-order mark at the start (UTF-8, UTF-16LE, UTF-16BE) wins
// over the name.  Malformed input becomes U+FFFD; this never fails.
std::string decode_with_encoding(std::string_view bytes, std::string_view name);

// UTF-16 in either byte order, unpaired surrogates and an odd last byte
// replaced by U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little_endian);

// windows-1252 as browsers read it: 0x80-0x9F through the Windows table, the
// five bytes it leaves undefined as the C1 control of the same value.
std::string decode_windows_1252(std::string_view bytes);

}  // namespace morlix::encodings
