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

}  // namespace

std::variant<Regex, std::string> Regex::compile(std::string_view pattern) {
    auto built = build(pattern);
    if (auto* err = std::get_if<std::string>(&built)) return std::move(*err);
    Regex r;
    r.re_ = std::get<0>(std::move(built));
    r.source_ = std::make_shared<const std::string>(pattern);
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
    if (!re_) return std::nullopt;
    re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece m;
    if (!re_->Match(whole, 0, text.size(), anchored_ ? re2::RE2::ANCHOR_START : re2::RE2::UNANCHORED,
                    &m, 1)) {
        return std::nullopt;
    }
    std::size_t a = static_cast<std::size_t>(m.data() - text.data());
    if (m.data() == nullptr) a = 0;
    return std::make_pair(a, a + m.size());
}

}  // namespace morlix::grammar
