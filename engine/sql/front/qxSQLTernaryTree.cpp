/*
 * Fills and searches a tree that decides on one character at a time. InsertStr adds the nodes a
 * key lacks and sets the value on its last one; Search and SearchUC share a single walk, Find, and
 * differ only in whether it folds small letters.
 */
#include "engine/sql/front/qxSQLTernaryTree.h"

#include "engine/ll/errors/qxllAssert.h"

void TTernaryTree::InsertStr(std::u16string_view aKey, int32_t aValue) {
    // Points at the link and not at the node, so a new node is hung into Root or a kid field by
    // the same assignment.
    TTernaryNode** link = &Root;
    // i == aKey.size() stands for the ending NUL.
    for (size_t i = 0;;) {
        const char16_t c = i < aKey.size() ? aKey[i] : u'\0';
        qxAssert(i == aKey.size() || c != u'\0');
        if (!*link) {
            *link = &nodes_.emplace_back();
            (*link)->SplitChar = c;
        }
        TTernaryNode* node = *link;
        if (c < node->SplitChar) {
            link = &node->LoKid;
        } else if (c > node->SplitChar) {
            link = &node->HiKid;
        } else {
            if (i == aKey.size()) {
                node->Val = aValue;
                return;
            }
            ++i;
            link = &node->EqKid;
        }
    }
}

template <bool aUpperCase>
int32_t TTernaryTree::Find(std::u16string_view aKey) const {
    const TTernaryNode* node = Root;
    for (size_t i = 0; node;) {
        char16_t c = i < aKey.size() ? aKey[i] : u'\0';
        // Only the text looked up is folded, so a key inserted with small letters cannot be found
        // this way.
        if (aUpperCase && c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - (u'a' - u'A'));
        if (c < node->SplitChar) {
            node = node->LoKid;
        } else if (c > node->SplitChar) {
            node = node->HiKid;
        } else {
            // A NUL inside the key meets a key's end: not a key.
            if (c == u'\0')
                return i == aKey.size() ? node->Val : 0;
            ++i;
            node = node->EqKid;
        }
    }
    // The walk met an empty link: no inserted key continues like this.
    return 0;
}

int32_t TTernaryTree::Search(std::u16string_view aKey) const {
    return Find<false>(aKey);
}

int32_t TTernaryTree::SearchUC(std::u16string_view aKey) const {
    return Find<true>(aKey);
}
