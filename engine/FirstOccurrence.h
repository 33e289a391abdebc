// The first occurrence of each of many texts in one long text, in time linear in the length of the
// long text plus the total length of the sought texts, whatever their number.
//
// A quick pass looks for most texts in one scan of the long text: each from an anchor (its start,
// or for a text of 8 bytes or more an 8-byte piece of it starting with bytes rare in the long
// text), where a table of byte pairs lets most positions pass at the cost of a look-up. Its work is
// bounded by a multiple of the input's size; whatever it has not settled within that bound is
// found by an automaton of those texts (Aho-Corasick) in one more scan.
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
    // them); the automaton is built over Pending, the distinct numbers still to find, sorted by text.
    std::vector<uint32_t> Order;
    std::vector<uint32_t> PatternId;
    std::vector<std::string_view> Distinct;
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

    // The quick pass's tables. Every text is sought from an anchor: a text of 1 to 7 bytes from its
    // start, a longer one from a piece of it (8 or 16 bytes) behind a gate of three bytes within
    // the piece, chosen rare in the long text. Per pair of bytes (read little-endian): Gate holds
    // one bit per value of a third byte (its low five bits) for which a text still waits, all bits
    // where a text of one or two bytes waits (PairWaits: bit 0 one byte, the pair's first; bit 1
    // the two); GateOwn the anchors' bits alone. Starts, per three bytes (by hash), the kinds of
    // texts waiting behind them (bits 2-6: 3 to 7 bytes; bits 8-13: an 8-byte piece of a text of
    // 8 to 15 bytes, bits 16-29: a 16-byte piece of a longer one, the bit telling where in the
    // piece its gate lies). Each bit has a group of the texts it was set for: it is cleared once
    // they are all found.
    std::vector<uint32_t> Gate;
    std::vector<uint32_t> GateOwn;
    std::vector<uint8_t> PairWaits;
    std::vector<uint32_t> Starts;
    std::vector<uint16_t> Sampled; // how often each 3-byte piece (by hash) was seen in a sample
    std::vector<uint32_t> Candidates; // per longer text, the offsets of the pieces it may be sought by
    std::vector<uint8_t> PieceCount;  // how many texts may be sought by each 8-byte piece (by hash)
    std::vector<uint32_t> GroupSlot; // hash table: group key -> group number (UINT32_MAX: empty)
    std::vector<uint32_t> GroupKey;
    std::vector<uint32_t> GroupLeft;
    std::vector<uint32_t> GateGroup;  // per distinct text, UINT32_MAX: none
    std::vector<uint32_t> StartGroup; // per distinct text, UINT32_MAX: none
    int32_t OneByte[256] = {};
    // The longer texts: the chosen piece (8 or 16 bytes: Key, Key2; Kind: its bit in Starts) ->
    // the chain of texts waiting on it. The shorter ones: their bytes and length -> the text.
    struct TAnchor {
        uint64_t Key, Key2;
        int32_t Head;
        uint32_t Kind;
    };
    std::vector<TAnchor> Anchors;
    std::vector<uint16_t> AnchorTag;
    std::vector<uint64_t> AnchorKey;
    std::vector<uint8_t> AnchorUsed;
    std::vector<int32_t> AnchorHead;
    std::vector<int32_t> AnchorNext;
    std::vector<uint32_t> AnchorOffset;
    std::vector<uint32_t> Pending;

    uint32_t Child(uint32_t Node, uint8_t C) const;
    void Build();
    // The quick pass over the distinct texts; it stops once the work bound is spent.
    void QuickPass(std::string_view Text);
    // The automaton over the distinct texts not found yet.
    void AutomatonPass(std::string_view Text);
};
