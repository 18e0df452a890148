#pragma once
// Semantic tokens: literals, keywords, class names, variables and operators
// of a document, classified by token kind alone.
#include <cstdint>
#include <string>
#include <vector>

namespace morlix::lsp {

// Legend indices: string 0, number 1, keyword 2, class 3, variable 4,
// operator 5.
inline constexpr const char* kSemanticTokenTypes[] = {"string", "number", "keyword",
                                                      "class",  "variable", "operator"};

// The relative-encoded data (five integers per token); empty when the text
// does not lex.  Tokens that span lines are left out.
std::vector<uint32_t> semantic_tokens_data(const std::string& text);

}  // namespace morlix::lsp
