#pragma once
// SymbolTable: interns selector and name texts as dense ids from 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morlix {

// FxHash over the bytes of a text (multiplier 0x517CC1B727220A95).
struct FxHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        constexpr uint64_t k = 0x517CC1B727220A95ull;
        uint64_t h = 0;
        for (unsigned char ch : s) {
            h = (((h << 5) | (h >> 59)) ^ ch) * k;
        }
        return static_cast<std::size_t>(h);
    }
};

class SymbolTable {
public:
    // Answers the id of `text`, adding it when new.  Ids are dense from 0.
    uint32_t intern(std::string_view text);
    // Answers the id of `text` when it has been interned.
    const uint32_t* find(std::string_view text) const;
    // The text of an id (the id must exist).
    const std::string& name(uint32_t id) const { return names_[id]; }
    std::size_t size() const { return names_.size(); }
    const std::vector<std::string>& names() const { return names_; }
    // Forgets every id from `size` on: undoes the interning done since the
    // table held `size` names.
    void truncate(std::size_t size);
    // Room for `count` names in all, so that interning them grows nothing.
    void reserve(std::size_t count);

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t, FxHash, std::equal_to<>> ids_;
};

}  // namespace morlix
