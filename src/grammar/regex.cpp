#include "grammar/regex.hpp"

#include <re2/re2.h>

#include "vm/primitives/support/regex.hpp"

namespace morlix::grammar {

namespace {

std::variant<std::shared_ptr<const re2::RE2>, std::string> build(std::string_view pattern) {
    std::optional<std::string> rewritten = regex::rewrite_pattern(pattern);
    if (!rewritten) return std::string("invalid character class");
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(*rewritten, options);
    if (!re->ok()) return re->error();
    return std::shared_ptr<const re2::RE2>(std::move(re));
}

// True when the pattern (in RE2's syntax) holds ^, \A, \b or \B outside a
// character class; a negating ^ at the start of a class does not count.
// Errs on the side of true (a quoted \Q...\E text is not skipped).
bool depends_on_start(std::string_view p) {
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && !in_class && (p[i + 1] == 'A' || p[i + 1] == 'b' || p[i + 1] == 'B')) return true;
            ++i;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            continue;
        }
        if (c == '^') return true;
        if (c == '[') {
            in_class = true;
            // A ] right after [ or [^ is an ordinary member.
            if (i + 1 < p.size() && p[i + 1] == '^') ++i;
            if (i + 1 < p.size() && p[i + 1] == ']') ++i;
            // POSIX classes such as [:alpha:] hold a ] of their own.
            while (i + 1 < p.size() && p[i + 1] == '[' && i + 2 < p.size() && p[i + 2] == ':') {
                const std::size_t close = p.find(":]", i + 3);
                if (close == std::string_view::npos) break;
                i = close + 1;
            }
        }
    }
    return false;
}

}  // namespace

std::variant<Regex, std::string> Regex::compile(std::string_view pattern) {
    auto built = build(pattern);
    if (auto* err = std::get_if<std::string>(&built)) return std::move(*err);
    Regex r;
    r.re_ = std::get<0>(std::move(built));
    r.source_ = std::make_shared<const std::string>(pattern);
    r.start_sensitive_ = depends_on_start(r.re_->pattern());
    return r;
}

std::optional<Regex> Regex::compile_anchored(std::string_view pattern) {
    auto r = compile(pattern);
    if (!std::holds_alternative<Regex>(r)) return std::nullopt;
    Regex out = std::get<Regex>(std::move(r));
    out.anchored_ = true;
    return out;
}

std::string Regex::escape(std::string_view text) {
    return regex::regex_escape(text);
}

std::optional<std::pair<std::size_t, std::size_t>> Regex::find(std::string_view text) const {
    return search(text, anchored_);
}

std::optional<std::pair<std::size_t, std::size_t>> Regex::find_anywhere(std::string_view text) const {
    return search(text, false);
}

std::optional<std::pair<std::size_t, std::size_t>> Regex::search(std::string_view text, bool anchored) const {
    if (!re_) return std::nullopt;
    re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece m;
    if (!re_->Match(whole, 0, text.size(), anchored ? re2::RE2::ANCHOR_START : re2::RE2::UNANCHORED, &m, 1)) {
        return std::nullopt;
    }
    std::size_t a = static_cast<std::size_t>(m.data() - text.data());
    if (m.data() == nullptr) a = 0;
    return std::make_pair(a, a + m.size());
}

std::optional<std::size_t> AnchoredScanner::match(const Regex& re, std::string_view text, std::size_t pos,
                                                  uint64_t& scanned) {
    if (re.start_sensitive()) {
        auto m = re.find(text.substr(pos));
        scanned += 1 + (m ? m->second : 0);
        if (!m || m->first != 0) return std::nullopt;
        return m->second;
    }
    // A search that began at or before `pos` answers for it unless its
    // match began before `pos`.  (For these expressions the leftmost match
    // at a position is the one an anchored match there finds.)
    if (!searched_ || from_ > pos || (found_ && start_ < pos)) {
        auto m = re.find_anywhere(text.substr(pos));
        searched_ = true;
        from_ = pos;
        found_ = m.has_value();
        if (m) {
            start_ = pos + m->first;
            length_ = m->second - m->first;
        }
        scanned += 1 + (m ? m->second : text.size() - pos);
    }
    if (!found_ || start_ != pos) return std::nullopt;
    return length_;
}

}  // namespace morlix::grammar
