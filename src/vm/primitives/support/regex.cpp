#include "vm/primitives/support/regex.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::regex {

namespace {

// Unicode members of \w and \s, spliced into RE2 character classes.
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kSpaceItems = "\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}";

// Length in bytes of the UTF-8 character starting at byte i.
std::size_t char_len(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    while (j < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[j]))) ++j;
    return j - i;
}

// Length of the escape starting at the backslash at i: "\p{..}", "\x{..}"
// and similar brace forms run to their closing brace; others are the
// backslash and one character.
std::size_t escape_len(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size()) return 1;
    char c = s[i + 1];
    if ((c == 'p' || c == 'P' || c == 'x') && i + 2 < s.size() && s[i + 2] == '{') {
        std::size_t close = s.find('}', i + 3);
        return close == std::string_view::npos ? s.size() - i : close - i + 1;
    }
    return 1 + char_len(s, i + 1);
}

// One item of a character class, already in RE2 syntax.
struct ClassItem {
    std::string text;
    char negated_shorthand = 0;  // 'W' or 'S' for \W / \S, else 0
};

// Parses the class starting at the '[' at i; advances i past its ']'.
// Answers false when the class is unterminated (RE2 then reports it).
bool parse_class(std::string_view s, std::size_t& i, bool& negated, std::vector<ClassItem>& items) {
    std::size_t j = i + 1;
    negated = false;
    if (j < s.size() && s[j] == '^') {
        negated = true;
        ++j;
    }
    bool first = true;
    while (j < s.size()) {
        char c = s[j];
        if (c == ']' && !first) {
            i = j + 1;
            return true;
        }
        first = false;
        if (c == ']') {
            items.push_back({"\\]"});
            ++j;
        } else if (c == '[' && j + 1 < s.size() && s[j + 1] == ':') {
            std::size_t close = s.find(":]", j + 2);
            if (close == std::string_view::npos) return false;
            items.push_back({std::string(s.substr(j, close + 2 - j))});
            j = close + 2;
        } else if (c == '\\') {
            std::size_t len = escape_len(s, j);
            char e = j + 1 < s.size() ? s[j + 1] : 0;
            switch (e) {
                case 'd': items.push_back({"\\p{Nd}"}); break;
                case 'D': items.push_back({"\\P{Nd}"}); break;
                case 'w': items.push_back({std::string(kWordItems)}); break;
                case 's': items.push_back({std::string(kSpaceItems)}); break;
                case 'W': items.push_back({"", 'W'}); break;
                case 'S': items.push_back({"", 'S'}); break;
                default: items.push_back({std::string(s.substr(j, len))}); break;
            }
            j += len;
        } else {
            std::size_t len = char_len(s, j);
            items.push_back({std::string(s.substr(j, len))});
            j += len;
        }
    }
    return false;
}

// The members of \W or \S as class items ("\x{0}-\x{2F}..."), exactly the
// complement of RE2's own reading of \w or \s: found by letting RE2 scan the
// text of every code point in order for runs of the complement.  Computed
// once per process, on first use.
const std::string& complement_items(char shorthand) {
    static std::once_flag once;
    static std::string word, space;
    std::call_once(once, [] {
        // Only the planes that hold assigned characters are scanned; the
        // unassigned planes 4 to 13 and the private-use planes 15 and 16
        // belong to both complements whole.
        std::string all;
        all.reserve(4 * 0x34000);
        for (char32_t cp = 0; cp <= 0x323AF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            utf8::append(all, cp);
        }
        for (char32_t cp = 0xE0000; cp <= 0xE01EF; ++cp) utf8::append(all, cp);
        auto runs = [&all](std::string_view complement, std::string& out) {
            re2::RE2::Options options;
            options.set_log_errors(false);
            const re2::RE2 re(std::string(complement) + "+", options);
            const re2::StringPiece text(all);
            re2::StringPiece run;
            std::size_t from = 0;
            while (from < all.size() && re.Match(text, from, all.size(), re2::RE2::UNANCHORED, &run, 1)) {
                const char* p = run.data();
                const char* end = p + run.size();
                const char32_t first = utf8::decode(p, end);
                const char* last_at = end - 1;
                while (utf8::is_continuation(static_cast<unsigned char>(*last_at))) --last_at;
                const char32_t last = utf8::decode(last_at, end);
                char buf[40];
                std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", unsigned(first), unsigned(last));
                out += buf;
                from = std::size_t(end - all.data());
            }
        };
        runs(std::string("[^") + std::string(kWordItems) + "]", word);
        runs(std::string("[^") + std::string(kSpaceItems) + "]", space);
        for (std::string* out : {&word, &space}) *out += "\\x{323B0}-\\x{DFFFF}\\x{E01F0}-\\x{10FFFF}";
    });
    return shorthand == 'W' ? word : space;
}

// Appends the class parsed by parse_class in RE2 syntax.
bool emit_class(std::string& out, bool negated, const std::vector<ClassItem>& items) {
    std::string rest;
    std::vector<char> shorthands;
    for (const ClassItem& it : items) {
        if (it.negated_shorthand) shorthands.push_back(it.negated_shorthand);
        else rest += it.text;
    }
    auto members = [](char sh) { return sh == 'W' ? kWordItems : kSpaceItems; };
    if (shorthands.empty()) {
        out += negated ? "[^" : "[";
        out += rest;
        out += ']';
        return true;
    }
    if (negated) {
        if (shorthands.size() == 1 && rest.empty()) {  // [^\W] is \w
            out += '[';
            out += members(shorthands[0]);
            out += ']';
            return true;
        }
        // [^\W\d_] (letters) or [^\S\n] (blanks) need \W and \S as items of
        // a class, which RE2 has only as their code point ranges.
        out += "[^";
        out += rest;
        for (char sh : shorthands) out += complement_items(sh);
        out += ']';
        return true;
    }
    // A union: the plain items, or the complement of each shorthand's set.
    out += "(?:";
    bool any = false;
    if (!rest.empty()) {
        out += '[';
        out += rest;
        out += ']';
        any = true;
    }
    for (char sh : shorthands) {
        if (any) out += '|';
        out += "[^";
        out += members(sh);
        out += ']';
        any = true;
    }
    out += ')';
    return true;
}

}  // namespace

std::optional<std::string> rewrite_pattern(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\') {
            if (i + 1 < s.size() && s[i + 1] == 'Q') {
                // Quoted text runs to \E (or the end) and is copied untouched.
                std::size_t end = s.find("\\E", i + 2);
                std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
                out.append(s.substr(i, stop - i));
                i = stop;
                continue;
            }
            std::size_t len = escape_len(s, i);
            char e = i + 1 < s.size() ? s[i + 1] : 0;
            switch (e) {
                case 'd': out += "\\p{Nd}"; break;
                case 'D': out += "\\P{Nd}"; break;
                case 'w': out += '['; out += kWordItems; out += ']'; break;
                case 'W': out += "[^"; out += kWordItems; out += ']'; break;
                case 's': out += '['; out += kSpaceItems; out += ']'; break;
                case 'S': out += "[^"; out += kSpaceItems; out += ']'; break;
                default: out.append(s.substr(i, len)); break;
            }
            i += len;
        } else if (c == '[') {
            std::size_t j = i;
            bool negated = false;
            std::vector<ClassItem> items;
            if (!parse_class(s, j, negated, items)) {
                // Unterminated: hand the rest over unchanged for RE2 to reject.
                out.append(s.substr(i));
                break;
            }
            if (!emit_class(out, negated, items)) return std::nullopt;
            i = j;
        } else if (c == '(' && s.substr(i, 3) == "(?<" && i + 3 < s.size() && s[i + 3] != '=' &&
                   s[i + 3] != '!') {
            out += "(?P<";
            i += 3;
        } else {
            std::size_t len = char_len(s, i);
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::unique_ptr<re2::RE2> compile_regex(std::string_view pattern) {
    std::optional<std::string> rewritten = rewrite_pattern(pattern);
    if (!rewritten) return nullptr;
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_unique<re2::RE2>(*rewritten, options);
    if (!re->ok() || re->NumberOfCapturingGroups() > kMaxCaptureGroups) return nullptr;
    // RE2 accepts duplicate group names and names that start with a digit;
    // the language does not.
    std::set<std::string> seen;
    for (const auto& [index, name] : re->CapturingGroupNames()) {
        if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return nullptr;
        if (!seen.insert(name).second) return nullptr;
    }
    return re;
}

std::unique_ptr<CompiledRegex> compile_expression(std::string_view pattern) {
    std::unique_ptr<re2::RE2> re = compile_regex(pattern);
    if (!re) return nullptr;
    auto compiled = std::make_unique<CompiledRegex>();
    if (has_word_boundary(re->pattern())) {
        compiled->words = compile_word_program(re->pattern(), re->NumberOfCapturingGroups());
    }
    compiled->re = std::move(re);
    return compiled;
}

std::size_t class_length(std::string_view pattern, std::size_t at) {
    std::size_t i = at;
    bool negated = false;
    std::vector<ClassItem> items;
    return parse_class(pattern, i, negated, items) ? i - at : 0;
}

std::shared_ptr<CompiledRegex> cached_regex(RegexCacheMap& cache, std::string_view key) {
    std::string k(key);
    auto it = cache.find(k);
    if (it != cache.end()) return it->second;
    std::unique_ptr<CompiledRegex> compiled = compile_expression(key);
    if (!compiled) return nullptr;
    if (cache.size() >= kRegexCacheCapacity) cache.clear();
    std::shared_ptr<CompiledRegex> shared(std::move(compiled));
    cache.emplace(std::move(k), shared);
    return shared;
}

bool search(const CompiledRegex& compiled, std::string_view text) {
    // \b judges as \w does: RE2's own test agrees on ASCII text only.
    if (compiled.words && !utf8::is_ascii(text)) return word_search(*compiled.words, text);
    const re2::RE2& re = *compiled.re;
    // Asking for the match's bounds makes RE2 search for the leftmost-first
    // match; asking for nothing makes it search for the earliest one, whose
    // automaton can grow without bound on nested counted repetitions and
    // then falls back to a much slower search.
    re2::StringPiece whole;
    return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                    re2::RE2::UNANCHORED, &whole, 1);
}

namespace {

// Where the capture groups of an RE2-syntax pattern open, in group order,
// and how long each opening is ("(" or "(?P<name>").
struct GroupOpen {
    std::size_t at;
    std::size_t length;
};

std::vector<GroupOpen> group_opens(std::string_view s) {
    std::vector<GroupOpen> opens;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            if (i + 1 < s.size() && s[i + 1] == 'Q') {
                const std::size_t end = s.find("\\E", i + 2);
                i = end == std::string_view::npos ? s.size() : end + 2;
            } else {
                i += escape_len(s, i);
            }
        } else if (c == '[') {
            bool negated = false;
            std::vector<ClassItem> items;
            if (!parse_class(s, i, negated, items)) break;
        } else if (c == '(') {
            if (i + 1 < s.size() && s[i + 1] != '?') {
                opens.push_back({i, 1});
            } else if (s.substr(i, 4) == "(?P<") {
                const std::size_t close = s.find('>', i + 4);
                if (close == std::string_view::npos) break;
                opens.push_back({i, close + 1 - i});
            }
            ++i;
        } else {
            i += char_len(s, i);
        }
    }
    return opens;
}

// The pattern with every group outside [first, first + count) made
// non-capturing, so that its groups are those of the window, in order.
std::string window_pattern(std::string_view s, const std::vector<GroupOpen>& opens, std::size_t first,
                           std::size_t count) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t g = 0; g < opens.size(); ++g) {
        if (g >= first && g < first + count) continue;
        out.append(s.substr(from, opens[g].at - from));
        out += "(?:";
        from = opens[g].at + opens[g].length;
    }
    out.append(s.substr(from));
    return out;
}

// The window variants of `compiled`, made once; empty when they cannot be
// made (the caller then captures every group in one search).
const std::vector<std::unique_ptr<re2::RE2>>& windows_of(CompiledRegex& compiled) {
    if (!compiled.windows.empty()) return compiled.windows;
    const re2::RE2& re = *compiled.re;
    const std::size_t groups = std::size_t(re.NumberOfCapturingGroups());
    const std::vector<GroupOpen> opens = group_opens(re.pattern());
    if (opens.size() != groups) return compiled.windows;
    std::vector<std::unique_ptr<re2::RE2>> windows;
    for (std::size_t first = 0; first < groups; first += kCaptureWindow) {
        const std::size_t count = std::min<std::size_t>(kCaptureWindow, groups - first);
        re2::RE2::Options options;
        options.set_log_errors(false);
        auto w = std::make_unique<re2::RE2>(window_pattern(re.pattern(), opens, first, count), options);
        if (!w->ok() || std::size_t(w->NumberOfCapturingGroups()) != count) return compiled.windows;
        windows.push_back(std::move(w));
    }
    compiled.windows = std::move(windows);
    return compiled.windows;
}

// The group's key: its name, or its number in decimal.
std::string group_key(const re2::RE2& re, int g) {
    const auto& names = re.CapturingGroupNames();
    auto named = names.find(g);
    return named != names.end() ? named->second : std::to_string(g);
}

}  // namespace

namespace {

// match_groups by the word-boundary program, window by window.
std::optional<std::vector<GroupCapture>> word_match_groups(const CompiledRegex& compiled, std::string_view text) {
    const re2::RE2& re = *compiled.re;
    const std::optional<Spans> match = word_match(*compiled.words, text);
    if (!match) return std::nullopt;
    std::vector<GroupCapture> out;
    const int groups = re.NumberOfCapturingGroups();
    if (groups == 0) {
        out.push_back({"0", std::string(text.substr(std::size_t((*match)[0]), std::size_t((*match)[1] - (*match)[0])))});
        return out;
    }
    constexpr int kWindow = 16;
    for (int first = 1; first <= groups; first += kWindow) {
        const int count = std::min(kWindow, groups - first + 1);
        const Spans spans = word_groups(*compiled.words, text, *match, first, count);
        for (int k = 1; k <= count && std::size_t(2 * k + 1) < spans.size(); ++k) {
            const std::ptrdiff_t from = spans[std::size_t(2 * k)];
            const std::ptrdiff_t to = spans[std::size_t(2 * k + 1)];
            if (from < 0 || to < 0) continue;
            out.push_back({group_key(re, first + k - 1), std::string(text.substr(std::size_t(from), std::size_t(to - from)))});
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<GroupCapture>> match_groups(CompiledRegex& compiled, std::string_view text) {
    if (compiled.words && !utf8::is_ascii(text)) return word_match_groups(compiled, text);
    const re2::RE2& re = *compiled.re;
    const re2::StringPiece whole(text.data(), text.size());
    const int groups = re.NumberOfCapturingGroups();
    std::vector<GroupCapture> out;
    if (groups > kCaptureWindow && !windows_of(compiled).empty()) {
        // The bounds first, then each window over the match alone (with the
        // whole text as context, so anchors and \b judge as before): groups
        // do not change which path leftmost-first matching takes.
        re2::StringPiece m;
        if (!re.Match(whole, 0, text.size(), re2::RE2::UNANCHORED, &m, 1)) return std::nullopt;
        const std::size_t start = std::size_t(m.data() - text.data());
        const std::size_t end = start + m.size();
        std::vector<re2::StringPiece> sub(kCaptureWindow + 1);
        int first = 1;
        for (const auto& w : compiled.windows) {
            const int count = w->NumberOfCapturingGroups();
            if (!w->Match(whole, start, end, re2::RE2::ANCHOR_BOTH, sub.data(), count + 1)) return std::nullopt;
            for (int k = 1; k <= count; ++k) {
                const re2::StringPiece& piece = sub[std::size_t(k)];
                if (piece.data() == nullptr) continue;
                out.push_back({group_key(re, first + k - 1), std::string(piece.data(), piece.size())});
            }
            first += count;
        }
        return out;
    }
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
    if (!re.Match(whole, 0, text.size(), re2::RE2::UNANCHORED, sub.data(), groups + 1)) return std::nullopt;
    if (groups == 0) {
        out.push_back({"0", std::string(sub[0].data(), sub[0].size())});
        return out;
    }
    for (int g = 1; g <= groups; ++g) {
        // A group that took no part in the match has no data at all.
        const re2::StringPiece& piece = sub[static_cast<std::size_t>(g)];
        if (piece.data() == nullptr) continue;
        out.push_back({group_key(re, g), std::string(piece.data(), piece.size())});
    }
    return out;
}

ExtractPattern build_extract_pattern(std::string_view templ) {
    ExtractPattern result;
    std::string& expr = result.expression;
    std::string last_group;  // the text of the most recent lazy group
    result.literals.emplace_back();
    const char* p = templ.data();
    const char* end = p + templ.size();
    auto is_name_char = [](char32_t cp) {
        return cp == '_' || unicode::is_alphabetic(cp) || unicode::is_numeric(cp);
    };
    while (p < end) {
        const char* at = p;
        char32_t cp = utf8::decode(p, end);
        if (cp == '%') {
            const char* name_start = p;
            const char* q = p;
            while (q < end) {
                const char* r = q;
                if (!is_name_char(utf8::decode(r, end))) break;
                q = r;
            }
            if (q == name_start) {
                expr += '%';
                result.literals.back() += '%';
                continue;
            }
            std::string name(name_start, static_cast<std::size_t>(q - name_start));
            last_group = "(?P<" + name + ">.+?)";
            expr += last_group;
            result.names.push_back(std::move(name));
            result.literals.emplace_back();
            p = q;
            continue;
        }
        result.literals.back().append(at, static_cast<std::size_t>(p - at));
        switch (cp) {
            case '[': case ']': case '(': case ')': case '.': case '*': case '+':
            case '?': case '{': case '}': case '^': case '$': case '|': case '\\':
                expr += '\\';
                expr += static_cast<char>(cp);
                break;
            default:
                expr.append(at, static_cast<std::size_t>(p - at));
                break;
        }
    }
    // A template that ends with a placeholder lets it run greedily to the end.
    if (!result.names.empty() && expr.size() >= last_group.size() &&
        expr.compare(expr.size() - last_group.size(), last_group.size(), last_group) == 0) {
        expr.resize(expr.size() - last_group.size());
        expr += "(?P<" + result.names.back() + ">.*)";
    }
    return result;
}

namespace {

// The positions (byte offsets 0..size) where the rest of a placeholder
// template can match, one bit each.
using Row = std::vector<uint64_t>;

bool bit(const Row& r, std::size_t i) { return (r[i >> 6] >> (i & 63)) & 1; }
void set_bit(Row& r, std::size_t i) { r[i >> 6] |= uint64_t(1) << (i & 63); }

// Matching a template's expression without an engine.  The expression is
// L0 P1 L1 ... Pk Lk: literals around placeholders, each placeholder any
// characters but a line feed, at least one and as few as the rest allows,
// except a placeholder that ends the template, which takes the rest of its
// line.  rest[j] holds where "Lj P(j+1) ... Lk" matches, computed from the
// right; the match starts at the first position of rest[0] and each lazy
// placeholder ends at the first position of rest[j] after it starts.
class ExtractMatcher {
public:
    ExtractMatcher(const ExtractPattern& p, std::string_view text) : p_(p), t_(text), k_(p.names.size()) {
        words_ = (t_.size() + 1 + 63) / 64;
        greedy_last_ = k_ > 0 && p_.literals.back().empty();
        // Only every step_-th row is kept; the others are made again from
        // the kept row after them when the walk needs them.
        step_ = 1;
        while (step_ * step_ < k_ + 1) ++step_;
    }

    std::optional<std::vector<GroupCapture>> run() {
        Row row = last_row();
        kept_.assign(k_ / step_ + 1, Row());
        if (k_ % step_ == 0) kept_[k_ / step_] = row;
        for (std::size_t j = k_; j-- > 0;) {
            row = row_before(row, j);
            if (j % step_ == 0) kept_[j / step_] = row;
        }
        std::size_t start = 0;
        while (start <= t_.size() && !(bit(row, start) && boundary(start))) ++start;
        if (start > t_.size()) return std::nullopt;
        std::vector<GroupCapture> out;
        std::size_t pos = start + p_.literals[0].size();
        for (std::size_t j = 1; j <= k_; ++j) {
            std::size_t end;
            if (j == k_ && greedy_last_) {
                end = line_end(pos);
            } else {
                const Row& r = rest(j);
                end = pos + 1;
                while (!(bit(r, end) && boundary(end))) ++end;  // rest(j-1) says it exists
            }
            out.push_back({p_.names[j - 1], std::string(t_.substr(pos, end - pos))});
            pos = end + p_.literals[j].size();
        }
        return out;
    }

private:
    bool boundary(std::size_t i) const {
        return i >= t_.size() || !utf8::is_continuation(static_cast<unsigned char>(t_[i]));
    }
    std::size_t line_end(std::size_t from) const {
        const std::size_t nl = t_.find('\n', from);
        return nl == std::string_view::npos ? t_.size() : nl;
    }

    // Where Lk alone matches (everywhere when the last placeholder takes the
    // rest of its line: it always can).
    Row last_row() const {
        Row r(words_, 0);
        if (greedy_last_) {
            for (std::size_t i = 0; i <= t_.size(); ++i) set_bit(r, i);
            return r;
        }
        mark_literal(r, p_.literals[k_], nullptr);
        return r;
    }

    // rest[j] from rest[j+1]: where Lj occurs followed by a position from
    // which P(j+1) reaches a position of rest[j+1] within its line.
    Row row_before(const Row& next, std::size_t j) const {
        Row after(words_, 0);  // where P(j+1) ... matches
        if (j + 1 == k_ && greedy_last_) {
            after = next;
        } else {
            std::size_t nearest = std::string_view::npos;  // first position of `next` beyond i
            std::size_t line_stop = t_.size();
            for (std::size_t i = t_.size() + 1; i-- > 0;) {
                if (i < t_.size() && t_[i] == '\n') line_stop = i;
                if (nearest != std::string_view::npos && nearest <= line_stop && boundary(i)) set_bit(after, i);
                if (bit(next, i) && boundary(i)) nearest = i;
            }
        }
        Row r(words_, 0);
        mark_literal(r, p_.literals[j], &after);
        return r;
    }

    // Sets each position where `lit` occurs and (if `then` is given) the
    // position after it is in `then`.
    void mark_literal(Row& r, std::string_view lit, const Row* then) const {
        if (lit.empty()) {
            if (then) {
                r = *then;
            } else {
                for (std::size_t i = 0; i <= t_.size(); ++i) set_bit(r, i);
            }
            return;
        }
        for (std::size_t at = t_.find(lit); at != std::string_view::npos; at = t_.find(lit, at + 1)) {
            if (!then || bit(*then, at + lit.size())) set_bit(r, at);
        }
    }

    // rest[j] for the forward walk, which asks for j = 1, 2, ... in order.
    const Row& rest(std::size_t j) {
        const std::size_t block = j / step_;
        if (j % step_ == 0) return kept_[block];
        if (block_ != block) {
            // Rows base+1 .. top, made again from the row at top.
            const std::size_t base = block * step_;
            const std::size_t top = std::min(k_, base + step_);
            block_rows_.assign(top - base + 1, Row());
            block_rows_[top - base] = top == k_ ? last_row() : kept_[top / step_];
            for (std::size_t i = top; i-- > base + 1;) block_rows_[i - base] = row_before(block_rows_[i + 1 - base], i);
            block_ = block;
        }
        return block_rows_[j - block * step_];
    }

    const ExtractPattern& p_;
    std::string_view t_;
    std::size_t k_;
    std::size_t words_ = 0;
    bool greedy_last_ = false;
    std::size_t step_ = 1;
    std::vector<Row> kept_;
    std::vector<Row> block_rows_;
    std::size_t block_ = std::string_view::npos;
};

}  // namespace

std::optional<std::vector<GroupCapture>> extract_match(const ExtractPattern& pattern, std::string_view text) {
    return ExtractMatcher(pattern, text).run();
}

std::string regex_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '#': case '$': case '&': case '(': case ')': case '*': case '+': case '-':
            case '.': case '?': case '[': case '\\': case ']': case '^': case '{': case '|':
            case '}': case '~':
                out += '\\';
                break;
            default:
                break;
        }
        out += c;
    }
    return out;
}

}  // namespace morlix::regex
