// The first occurrence of each of many texts in one long text, in time linear in the length of the
// long text plus the total length of the sought texts, whatever their number.
//
// A quick pass looks for most texts: those of 8 bytes or more by one 8-byte piece, in one scan of
// the long text; shorter ones in one more scan, which looks at a position only where a shorter
// text that starts with its two bytes still waits. Its work is bounded by a multiple of the
// input's size; whatever it has not settled within that bound is found by an automaton of those
// texts (Aho-Corasick) in one more scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TFirstOccurrenceFinder {
  public:
    // Positions as std::string_view::find gives them: npos when the text does not occur.
    static constexpr size_t npos = std::string_view::npos;

    // For every pattern, the position of its first occurrence in Text (what Text.find(Pattern)
    // returns; an empty pattern is found at 0). Positions[k] belongs to Patterns[k]; equal patterns
    // get the same position. The finder keeps its buffers for the next call.
    void Find(std::string_view Text, const std::vector<std::string_view>& Patterns,
              std::vector<size_t>& Positions);

    // The quick pass's work bound, in bytes looked at per byte of input (0: automaton only;
    // tests set it to reach both ways).
    double QuickWorkFactor = 4.0;
    // Whether the last Find left texts to the automaton.
    bool UsedAutomaton = false;

  private:
    struct TRange {
        uint32_t Lo, Hi, Node;
    };
    // The distinct patterns, each pattern's number among them (Order: the hash table that numbers
    // them, a slot holding the number and the high half of the text's hash); the automaton is
    // built over Pending, the distinct numbers still to find, sorted by text.
    std::vector<uint64_t> Order;
    std::vector<uint32_t> PatternId;
    std::vector<std::string_view> Distinct;
    std::string DistinctBytes; // their bytes, in the order of their numbers
    // The trie in breadth-first order: the children of node u are ChildBegin[u] .. ChildBegin[u+1]-1,
    // sorted by their Byte.
    std::vector<uint32_t> ChildBegin;
    std::vector<uint8_t> Byte;
    std::vector<uint32_t> Depth;
    std::vector<uint32_t> Fail;
    std::vector<int32_t> Out;  // the distinct pattern ending at the node, -1 for none
    std::vector<int32_t> Dict; // nearest node on the fail chain with an Out, -1 for none
    std::vector<uint8_t> Found;    // per distinct text: settled
    std::vector<uint8_t> NodeSeen; // per automaton node
    std::vector<size_t> FirstAt;
    std::vector<TRange> Level, NextLevel;
    int32_t RootNext[256] = {};

    // The quick pass's tables: how common each 8-byte piece is among the texts (by hash, no
    // keys); the chosen piece -> the range of texts waiting on it;
    // for the short texts, their bytes -> the text.
    struct TAnchor {
        uint64_t Key;
        uint32_t Begin; // the piece's texts: Waiting[Begin .. Begin+Count-1]
        int32_t Count;  // -1: slot never used
    };
    struct TWaiting {
        uint64_t Check; // the text's 8 bytes at CheckAt
        uint32_t Id, Offset, Size, CheckAt;
    };
    std::vector<uint8_t> PieceCount;
    std::vector<TAnchor> Anchors;
    std::vector<uint8_t> LiveAtHome;
    std::vector<uint64_t> LiveHomes;
    std::vector<uint64_t> AnchorKey;
    std::vector<uint8_t> AnchorUsed;
    std::vector<int32_t> AnchorHead;
    std::vector<uint32_t> AnchorSlot;
    std::vector<TWaiting> Waiting;
    std::vector<uint32_t> AnchorOffset;
    std::vector<uint64_t> AnchorFilter;
    std::vector<uint32_t> Pending;
    // The shorter texts' scan: per pair of bytes, the lengths waiting; per pair and length (by
    // hash), how many texts wait.
    std::vector<uint8_t> ShortStarts;
    std::vector<uint32_t> ShortGroupKey;
    std::vector<uint32_t> ShortGroupLeft;

    uint32_t Child(uint32_t Node, uint8_t C) const;
    void Build();
    // The quick pass over the distinct texts; it stops once the work bound is spent.
    void QuickPass(std::string_view Text);
    // The automaton over the distinct texts not found yet.
    void AutomatonPass(std::string_view Text);
};
