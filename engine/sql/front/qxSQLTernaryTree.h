// A ternary search tree from UTF-16 keys to 32-bit values: the SQL
// scanner's keyword table.
//
// A node splits on one character: smaller characters go to LoKid, larger to
// HiKid, an equal one moves on to the key's next character through EqKid.
// A key ends with a virtual NUL; the node standing for it holds the value.
// Lookups are bounded by the key's length: nothing is written into the text
// being looked up.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

struct TTernaryNode {
    TTernaryNode* LoKid = nullptr;
    TTernaryNode* EqKid = nullptr;
    TTernaryNode* HiKid = nullptr;
    int32_t Val = 0; // set on the node of the key's ending NUL
    char16_t SplitChar = 0;
};

class TTernaryTree {
public:
    TTernaryTree() = default;
    TTernaryTree(const TTernaryTree&) = delete;
    TTernaryTree& operator=(const TTernaryTree&) = delete;

    // A key inserted twice keeps the last value. The key must not contain a
    // NUL character.
    void InsertStr(std::u16string_view aKey, int32_t aValue);
    // The value of the key, 0 when absent; exact.
    int32_t Search(std::u16string_view aKey) const;
    // The same with the letters a to z of the key taken as A to Z (keys are
    // inserted in upper case).
    int32_t SearchUC(std::u16string_view aKey) const;

private:
    template <bool aUpperCase>
    int32_t Find(std::u16string_view aKey) const;

    TTernaryNode* Root = nullptr;
    std::deque<TTernaryNode> nodes_; // owns every node; they never move
};
