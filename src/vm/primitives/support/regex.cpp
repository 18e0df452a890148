#include "vm/primitives/support/regex.hpp"

#include <re2/re2.h>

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
        // [^\W] is \w; anything more needs set intersection, which RE2 lacks.
        if (shorthands.size() != 1 || !rest.empty()) return false;
        out += '[';
        out += members(shorthands[0]);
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
    if (!re->ok()) return nullptr;
    // RE2 accepts duplicate group names and names that start with a digit;
    // the language does not.
    std::set<std::string> seen;
    for (const auto& [index, name] : re->CapturingGroupNames()) {
        if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return nullptr;
        if (!seen.insert(name).second) return nullptr;
    }
    return re;
}

std::shared_ptr<CompiledRegex> cached_regex(RegexCacheMap& cache, std::string_view key) {
    std::string k(key);
    auto it = cache.find(k);
    if (it != cache.end()) return it->second;
    std::unique_ptr<re2::RE2> re = compile_regex(key);
    if (!re) return nullptr;
    if (cache.size() >= kRegexCacheCapacity) cache.clear();
    auto compiled = std::make_shared<CompiledRegex>();
    compiled->re = std::move(re);
    cache.emplace(std::move(k), compiled);
    return compiled;
}

bool search(const re2::RE2& re, std::string_view text) {
    return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                    re2::RE2::UNANCHORED, nullptr, 0);
}

std::optional<std::vector<GroupCapture>> match_groups(const re2::RE2& re, std::string_view text) {
    const int groups = re.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
    if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                  re2::RE2::UNANCHORED, sub.data(), groups + 1)) {
        return std::nullopt;
    }
    std::vector<GroupCapture> out;
    if (groups == 0) {
        out.push_back({"0", std::string(sub[0].data(), sub[0].size())});
        return out;
    }
    const auto& names = re.CapturingGroupNames();
    for (int g = 1; g <= groups; ++g) {
        // A group that took no part in the match has no data at all.
        if (sub[static_cast<std::size_t>(g)].data() == nullptr) continue;
        auto named = names.find(g);
        std::string key = named != names.end() ? named->second : std::to_string(g);
        const re2::StringPiece& piece = sub[static_cast<std::size_t>(g)];
        out.push_back({std::move(key), std::string(piece.data(), piece.size())});
    }
    return out;
}

ExtractPattern build_extract_pattern(std::string_view templ) {
    ExtractPattern result;
    std::string& expr = result.expression;
    std::string last_group;  // the text of the most recent lazy group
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
                continue;
            }
            std::string name(name_start, static_cast<std::size_t>(q - name_start));
            last_group = "(?P<" + name + ">.+?)";
            expr += last_group;
            result.names.push_back(std::move(name));
            p = q;
            continue;
        }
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
