#include "engine/FirstOccurrence.h"

#include <algorithm>
#include <cstring>
#include <functional>

uint32_t TFirstOccurrenceFinder::Child(uint32_t Node, uint8_t C) const {
    if (Node == 0) return static_cast<uint32_t>(RootNext[C]);
    uint32_t Lo = ChildBegin[Node], Hi = ChildBegin[Node + 1];
    while (Hi - Lo > 8) {
        const uint32_t Mid = Lo + (Hi - Lo) / 2;
        if (Byte[Mid] < C)
            Lo = Mid + 1;
        else
            Hi = Mid + 1;
    }
    for (; Lo < Hi; ++Lo)
        if (Byte[Lo] == C) return Lo;
    return UINT32_MAX;
}

// The trie of the distinct patterns, built level by level from their sorted order: a node stands
// for the range of sorted patterns that share its path, so every byte of a pattern is looked at
// once; then the fail and output links in breadth-first order.
void TFirstOccurrenceFinder::Build() {
    ChildBegin.clear();
    Byte.assign(1, 0);
    Depth.assign(1, 0);
    auto Pat = [this](uint32_t I) { return Distinct[Pending[I]]; };
    Out.assign(1, Pending.empty() || !Pat(0).empty() ? -1 : 0);
    Level.clear();
    Level.push_back({0, static_cast<uint32_t>(Pending.size()), 0});
    for (uint32_t D = 0; !Level.empty(); ++D) {
        NextLevel.clear();
        for (const TRange& R : Level) {
            ChildBegin.push_back(static_cast<uint32_t>(Byte.size()));
            uint32_t I = R.Lo;
            while (I < R.Hi && Pat(I).size() == D) ++I; // patterns ending here come first
            while (I < R.Hi) {
                const uint8_t C = static_cast<uint8_t>(Pat(I)[D]);
                uint32_t J = I + 1;
                while (J < R.Hi && static_cast<uint8_t>(Pat(J)[D]) == C) ++J;
                const uint32_t Node = static_cast<uint32_t>(Byte.size());
                Byte.push_back(C);
                Depth.push_back(D + 1);
                Out.push_back(Pat(I).size() == D + 1 ? static_cast<int32_t>(I) : -1);
                NextLevel.push_back({I, J, Node});
                I = J;
            }
        }
        Level.swap(NextLevel);
    }
    const uint32_t N = static_cast<uint32_t>(Byte.size());
    ChildBegin.push_back(N);
    std::fill(std::begin(RootNext), std::end(RootNext), -1);
    for (uint32_t V = ChildBegin[0]; V < ChildBegin[1]; ++V) RootNext[Byte[V]] = static_cast<int32_t>(V);

    Fail.assign(N, 0);
    Dict.assign(N, -1);
    for (uint32_t U = 0; U < N; ++U) {
        for (uint32_t V = ChildBegin[U]; V < ChildBegin[U + 1]; ++V) {
            uint32_t F = 0;
            if (U != 0) {
                const uint8_t C = Byte[V];
                for (uint32_t S = Fail[U];; S = Fail[S]) {
                    const uint32_t X = Child(S, C);
                    if (X != UINT32_MAX) {
                        F = X;
                        break;
                    }
                    if (S == 0) break;
                }
            }
            Fail[V] = F;
            Dict[V] = Out[F] >= 0 ? static_cast<int32_t>(F) : Dict[F];
        }
    }
}

namespace {

uint64_t Load8(const char* P) {
    uint64_t V;
    std::memcpy(&V, P, 8);
    return V;
}

uint64_t Mix(uint64_t Key) {
    return Key * 0x9E3779B97F4A7C15ull;
}

// Whether the N bytes at A and at B are the same, compared a word at a time up to the first word
// that differs; Words: how many words were compared (the work, and the work alone, that the
// comparison cost). Texts that wait on one piece often differ in their first bytes, so a mismatch
// costs one word rather than the text's length.
bool SameBytes(const char* A, const char* B, size_t N, size_t& Words) {
    size_t I = 0;
    for (; I + 8 <= N; I += 8) {
        ++Words;
        if (Load8(A + I) != Load8(B + I)) return false;
    }
    if (I == N) return true;
    ++Words;
    return Load8(A + N - 8) == Load8(B + N - 8); // N >= 8: the last word, overlapping the one before
}

constexpr uint64_t kLowBytes[8] = {0,          0xFFull,         0xFFFFull,         0xFFFFFFull,
                                   0xFFFFFFFFull, 0xFFFFFFFFFFull, 0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFull};

} // namespace

void TFirstOccurrenceFinder::QuickPass(std::string_view Text) {
    size_t Total = Text.size();
    for (std::string_view P : Distinct) Total += P.size();
    const double Bound = QuickWorkFactor * static_cast<double>(Total);
    double Spent = 0;

    // Texts of 8 bytes or more, found where one 8-byte piece of them is seen: of a few pieces of
    // each, the one the fewest texts share, so that few texts wait on one piece.
    size_t Long = 0;
    for (std::string_view P : Distinct) Long += P.size() >= 8 ? 1 : 0;
    if (Long > 0 && Text.size() >= 8) {
        constexpr int Choices = 5;
        auto Offsets = [](size_t Size, size_t (&O)[Choices]) {
            const size_t Last = Size - 8;
            O[0] = Last;
            O[1] = 0;
            O[2] = Last / 2;
            O[3] = Last / 4;
            O[4] = (3 * Last) / 4;
        };
        // How many texts hold each piece, counted in a table without keys of at most 1 MB (pieces
        // that share a counter add up, which only makes a piece look more common than it is).
        unsigned CountBits = 10;
        while ((size_t{1} << CountBits) < 2 * Choices * Long && CountBits < 20) ++CountBits;
        PieceCount.assign(size_t{1} << CountBits, 0);
        auto CounterOf = [&](uint64_t Key) { return static_cast<size_t>(Mix(Key) >> (64 - CountBits)); };
        // The tables below outgrow the caches on long pages: the loops over the texts fetch the
        // places of the text a few texts ahead.
        const uint32_t Texts = static_cast<uint32_t>(Distinct.size());
        constexpr uint32_t Ahead = 8;
        auto FetchCounters = [&](uint32_t Id) {
            const std::string_view P = Distinct[Id];
            if (P.size() < 8) return;
            size_t O[Choices];
            Offsets(P.size(), O);
            for (int C = 0; C < Choices; ++C) __builtin_prefetch(&PieceCount[CounterOf(Load8(P.data() + O[C]))], 1);
        };
        for (uint32_t Id = 0; Id < Texts; ++Id) {
            if (Id + Ahead < Texts) FetchCounters(Id + Ahead);
            const std::string_view P = Distinct[Id];
            if (P.size() < 8) continue;
            size_t O[Choices];
            Offsets(P.size(), O);
            for (int C = 0; C < Choices; ++C) {
                if (C > 0 && O[C] == O[C - 1]) continue;
                uint8_t& N = PieceCount[CounterOf(Load8(P.data() + O[C]))];
                if (N < UINT8_MAX) ++N;
            }
        }
        AnchorOffset.assign(Distinct.size(), 0);
        for (uint32_t Id = 0; Id < Texts; ++Id) {
            if (Id + Ahead < Texts) FetchCounters(Id + Ahead);
            const std::string_view P = Distinct[Id];
            if (P.size() < 8) continue;
            size_t O[Choices];
            Offsets(P.size(), O);
            int Best = INT32_MAX;
            for (int C = 0; C < Choices; ++C) {
                const int N = PieceCount[CounterOf(Load8(P.data() + O[C]))];
                if (N < Best) {
                    Best = N;
                    AnchorOffset[Id] = static_cast<uint32_t>(O[C]);
                }
            }
        }
        Spent += static_cast<double>(Choices * 2 * Long);
        // The table: each chosen piece -> the texts waiting on it. A filter of many bits per
        // piece keeps the scan of the long text out of the table where no chosen piece starts.
        unsigned Bits = 4;
        while ((size_t{1} << Bits) < Long + Long / 2) ++Bits;
        const size_t Mask = (size_t{1} << Bits) - 1;
        Anchors.assign(Mask + 1, TAnchor{0, 0, -1});
        // The filter: two bits of one 64-bit word per piece, both taken from the hash's high bits
        // (those that depend on every byte of the piece). It is read at every byte of the long
        // text, so it stays within a core's second-level cache (512 KB) whatever the number of
        // pieces; beyond that size it only lets more bytes through to the table.
        unsigned WordBits = 10;
        while ((size_t{64} << WordBits) < 32 * Long && WordBits < 16) ++WordBits;
        AnchorFilter.assign(size_t{1} << WordBits, 0);
        auto FilterWord = [&](uint64_t H) { return static_cast<size_t>(H >> (64 - WordBits)); };
        auto FilterBitsOf = [&](uint64_t H) {
            return (uint64_t{1} << ((H >> (58 - WordBits)) & 63)) | (uint64_t{1} << ((H >> (52 - WordBits)) & 63));
        };
        // Per home slot, how many pieces that start their probe there still have texts waiting (255: at least
        // that many, never counted down): a piece seen again after its texts were all found is
        // passed over without a probe.
        LiveAtHome.assign(Mask + 1, 0);
        // A bit per home slot, set while its count is above 0: the scan reads the bits (an eighth
        // of the counts' size, within the first-level cache on most pages) at every byte the
        // filter lets through, and the counts only where a text was found.
        LiveHomes.assign((Mask >> 6) + 1, 0);
        auto HomeLive = [&](size_t Home) { return (LiveHomes[Home >> 6] >> (Home & 63)) & 1; };
        auto HomeOf = [&](uint64_t H) { return static_cast<size_t>(H >> (64 - Bits)); };
        auto SlotOf = [&](uint64_t Key, uint64_t H) {
            size_t Slot = HomeOf(H);
            while (Anchors[Slot].Count != -1 && Anchors[Slot].Key != Key) Slot = (Slot + 1) & Mask;
            return Slot;
        };
        // Each piece's texts lie side by side in Waiting (a counting sort by slot), each with a
        // word of its own bytes away from the piece (its first 8 bytes, or its last when the piece
        // is its first): a text that shares the piece but not that word is passed over without
        // reading the text itself.
        AnchorSlot.assign(Distinct.size(), 0);
        auto FetchHome = [&](uint32_t Id) {
            if (Distinct[Id].size() < 8) return;
            const uint64_t H = Mix(Load8(Distinct[Id].data() + AnchorOffset[Id]));
            __builtin_prefetch(&Anchors[HomeOf(H)], 1);
            __builtin_prefetch(&LiveAtHome[HomeOf(H)], 1);
            __builtin_prefetch(&LiveHomes[HomeOf(H) >> 6], 1);
            __builtin_prefetch(&AnchorFilter[FilterWord(H)], 1);
        };
        for (uint32_t Id = 0; Id < Texts; ++Id) {
            if (Id + Ahead < Texts) FetchHome(Id + Ahead);
            const std::string_view P = Distinct[Id];
            if (P.size() < 8) continue;
            const uint64_t Key = Load8(P.data() + AnchorOffset[Id]);
            const uint64_t H = Mix(Key);
            const size_t Slot = SlotOf(Key, H);
            TAnchor& A = Anchors[Slot];
            if (A.Count == -1) {
                A.Key = Key;
                A.Count = 0;
                uint8_t& Live = LiveAtHome[HomeOf(H)];
                if (Live < UINT8_MAX) ++Live;
                LiveHomes[HomeOf(H) >> 6] |= uint64_t{1} << (HomeOf(H) & 63);
                AnchorFilter[FilterWord(H)] |= FilterBitsOf(H);
            }
            ++A.Count;
            AnchorSlot[Id] = static_cast<uint32_t>(Slot);
        }
        // The ranges lie in the order of their first texts, which is about the order in which the
        // scan meets them when the texts were cut from the long text.
        auto FetchSlot = [&](uint32_t Id) { __builtin_prefetch(&Anchors[AnchorSlot[Id]], 1); };
        uint32_t Begin = 0;
        for (uint32_t Id = 0; Id < Texts; ++Id) {
            if (Id + Ahead < Texts) FetchSlot(Id + Ahead);
            if (Distinct[Id].size() < 8) continue;
            TAnchor& A = Anchors[AnchorSlot[Id]];
            if (A.Count <= 0) continue;
            A.Begin = Begin;
            Begin += static_cast<uint32_t>(A.Count);
            A.Count = 0;
        }
        Waiting.resize(Begin);
        for (uint32_t Id = 0; Id < Texts; ++Id) {
            if (Id + Ahead < Texts) FetchSlot(Id + Ahead);
            const std::string_view P = Distinct[Id];
            if (P.size() < 8) continue;
            TAnchor& A = Anchors[AnchorSlot[Id]];
            const uint32_t Offset = AnchorOffset[Id];
            const uint32_t CheckAt = Offset == 0 ? static_cast<uint32_t>(P.size() - 8) : 0;
            Waiting[A.Begin + static_cast<uint32_t>(A.Count++)] =
                TWaiting{Load8(P.data() + CheckAt), Id, Offset, static_cast<uint32_t>(P.size()), CheckAt};
        }
        Spent += static_cast<double>(3 * Distinct.size());
        size_t Left = Long;
        // A byte let through with a live home is looked up a few such bytes later, in the order
        // met, so that its table slot, fetched when it was met, has arrived by then.
        auto LookUp = [&](size_t I, uint64_t H) __attribute__((always_inline)) {
            TAnchor& A = Anchors[SlotOf(Load8(Text.data() + I), H)];
            if (A.Count <= 0) return false;
            // Texts found are taken out of their piece's range (the last one moves into the gap),
            // so each is matched once. An emptied range keeps its key, so the probes of other keys
            // still pass its slot.
            TWaiting* const W = Waiting.data() + A.Begin;
            for (int32_t K = 0; K < A.Count;) {
                const TWaiting& E = W[K];
                Spent += 1;
                if (I >= E.Offset && I - E.Offset + E.Size <= Text.size()) {
                    const size_t Start = I - E.Offset;
                    if (Load8(Text.data() + Start + E.CheckAt) == E.Check) {
                        const std::string_view P = Distinct[E.Id];
                        size_t Words = 0;
                        const bool Equal = SameBytes(Text.data() + Start, P.data(), P.size(), Words);
                        Spent += static_cast<double>(Words);
                        if (Equal) {
                            FirstAt[E.Id] = Start;
                            Found[E.Id] = 1;
                            --Left;
                            W[K] = W[--A.Count];
                            continue;
                        }
                    }
                }
                ++K;
            }
            if (A.Count == 0) {
                const size_t Home = HomeOf(H);
                uint8_t& Live = LiveAtHome[Home];
                if (Live < UINT8_MAX && --Live == 0) LiveHomes[Home >> 6] &= ~(uint64_t{1} << (Home & 63));
            }
            Spent += 1;
            return Spent > Bound;
        };
        constexpr size_t Lag = 4;
        size_t QueuedAt[Lag];
        uint64_t QueuedHash[Lag];
        size_t Head = 0, Queued = 0;
        for (size_t I = 0; I + 8 <= Text.size() && Left > 0; ++I) {
            const uint64_t H = Mix(Load8(Text.data() + I));
            const uint64_t Need = FilterBitsOf(H);
            if ((AnchorFilter[FilterWord(H)] & Need) != Need) continue;
            const size_t Home = HomeOf(H);
            if (!HomeLive(Home)) continue;
            __builtin_prefetch(&Anchors[Home]);
            if (Queued < Lag) {
                QueuedAt[(Head + Queued) % Lag] = I;
                QueuedHash[(Head + Queued++) % Lag] = H;
                continue;
            }
            if (LookUp(QueuedAt[Head], QueuedHash[Head])) return;
            QueuedAt[Head] = I;
            QueuedHash[Head] = H;
            Head = (Head + 1) % Lag;
        }
        for (; Queued > 0 && Left > 0; --Queued, Head = (Head + 1) % Lag)
            if (LookUp(QueuedAt[Head], QueuedHash[Head])) return;
        // A text whose end was never seen does not occur.
        for (uint32_t Id = 0; Id < Distinct.size(); ++Id)
            if (Distinct[Id].size() >= 8) Found[Id] = 1;
    } else {
        for (uint32_t Id = 0; Id < Distinct.size(); ++Id)
            if (Distinct[Id].size() >= 8 && Distinct[Id].size() > Text.size()) Found[Id] = 1;
    }

    // Shorter texts (1 to 7 bytes): one scan for all. Per pair of bytes (read little-endian),
    // ShortStarts holds the lengths of the texts waiting that start with it (bit L-1 for L bytes;
    // bit 0: a text of one byte, the pair's first); a position is looked at only where its pair
    // has one. A length's bit is cleared once the pair's texts of that length are all found; the
    // scan ends once all are found.
    size_t Short = 0;
    for (uint32_t Id = 0; Id < Distinct.size(); ++Id) {
        const size_t Size = Distinct[Id].size();
        if (Found[Id]) continue;
        if (Size == 0) {
            FirstAt[Id] = 0;
            Found[Id] = 1;
        } else if (Size < 8) {
            ++Short;
        }
    }
    if (Short == 0) return;
    unsigned Bits = 4;
    while ((size_t{1} << Bits) < 4 * Short) ++Bits;
    const size_t Mask = (size_t{1} << Bits) - 1;
    AnchorUsed.assign(Mask + 1, 0);
    AnchorKey.assign(Mask + 1, 0);
    AnchorHead.assign(Mask + 1, -1);
    auto KeyOf = [](uint64_t Word, size_t Size) { return (Word & kLowBytes[Size]) | (uint64_t{Size} << 56); };
    auto SlotOf = [&](uint64_t Key) {
        size_t Slot = static_cast<size_t>(Mix(Key) >> (64 - Bits));
        while (AnchorUsed[Slot] && AnchorKey[Slot] != Key) Slot = (Slot + 1) & Mask;
        return Slot;
    };
    // How many texts wait per pair and length (a table of its own, keyed pair << 3 | length).
    ShortStarts.assign(size_t{1} << 16, 0);
    ShortGroupKey.assign(Mask + 1, UINT32_MAX);
    ShortGroupLeft.assign(Mask + 1, 0);
    auto GroupOf = [&](uint32_t Key) {
        size_t Slot = static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
        while (ShortGroupKey[Slot] != UINT32_MAX && ShortGroupKey[Slot] != Key) Slot = (Slot + 1) & Mask;
        ShortGroupKey[Slot] = Key;
        return Slot;
    };
    for (uint32_t Id = 0; Id < Distinct.size(); ++Id) {
        const std::string_view P = Distinct[Id];
        if (Found[Id] || P.size() >= 8) continue;
        uint64_t Word = 0;
        std::memcpy(&Word, P.data(), P.size());
        const uint64_t Key = KeyOf(Word, P.size());
        const size_t Slot = SlotOf(Key);
        AnchorUsed[Slot] = 1;
        AnchorKey[Slot] = Key;
        AnchorHead[Slot] = static_cast<int32_t>(Id); // distinct texts: one per key
        if (P.size() == 1) {
            for (uint32_t Second = 0; Second < 256; ++Second) ShortStarts[(Word & 0xFF) | Second << 8] |= 1;
        } else {
            const uint32_t Pair = static_cast<uint32_t>(Word & 0xFFFF);
            ShortStarts[Pair] |= static_cast<uint8_t>(1u << (P.size() - 1));
            ++ShortGroupLeft[GroupOf(Pair << 3 | static_cast<uint32_t>(P.size()))];
        }
    }
    Spent += static_cast<double>(Short);
    const uint8_t* const T = reinterpret_cast<const uint8_t*>(Text.data());
    const size_t N = Text.size();
    // The position I, its bytes in Word (zeros past the end), its pair's lengths in Lengths.
    auto Visit = [&](size_t I, uint64_t Word, uint32_t Lengths) {
        for (; Lengths != 0; Lengths &= Lengths - 1) {
            const size_t Size = static_cast<size_t>(__builtin_ctz(Lengths)) + 1;
            if (I + Size > N) break;
            Spent += 1;
            const size_t Slot = SlotOf(KeyOf(Word, Size));
            if (!AnchorUsed[Slot] || AnchorHead[Slot] < 0) continue;
            const uint32_t Id = static_cast<uint32_t>(AnchorHead[Slot]);
            AnchorHead[Slot] = -1;
            FirstAt[Id] = I;
            Found[Id] = 1;
            --Short;
            const uint32_t Pair = static_cast<uint32_t>(Word & 0xFFFF);
            if (Size == 1) {
                for (uint32_t Second = 0; Second < 256; ++Second) ShortStarts[(Pair & 0xFF) | Second << 8] &= 0xFE;
                Spent += 256;
            } else if (--ShortGroupLeft[GroupOf(Pair << 3 | static_cast<uint32_t>(Size))] == 0) {
                ShortStarts[Pair] &= static_cast<uint8_t>(~(1u << (Size - 1)));
            }
        }
    };
    const uint8_t* const S = ShortStarts.data();
    size_t I = 0;
    for (; I + 11 <= N && Short > 0; I += 4) {
        const uint64_t W = Load8(Text.data() + I);
        const uint32_t M0 = S[W & 0xFFFF], M1 = S[(W >> 8) & 0xFFFF], M2 = S[(W >> 16) & 0xFFFF], M3 = S[(W >> 24) & 0xFFFF];
        if ((M0 | M1 | M2 | M3) == 0) continue;
        if (M0) Visit(I, W, M0);
        if (M1) Visit(I + 1, Load8(Text.data() + I + 1), S[(W >> 8) & 0xFFFF]);
        if (M2) Visit(I + 2, Load8(Text.data() + I + 2), S[(W >> 16) & 0xFFFF]);
        if (M3) Visit(I + 3, Load8(Text.data() + I + 3), S[(W >> 24) & 0xFFFF]);
        if (Spent > Bound) return;
    }
    for (; I < N && Short > 0; ++I) {
        uint64_t Word = 0;
        std::memcpy(&Word, T + I, std::min<size_t>(8, N - I));
        if (const uint32_t Lengths = S[Word & 0xFFFF]) Visit(I, Word, Lengths);
    }
    // What was not seen does not occur.
    for (uint32_t Id = 0; Id < Distinct.size(); ++Id)
        if (Distinct[Id].size() < 8) Found[Id] = 1;
}

void TFirstOccurrenceFinder::AutomatonPass(std::string_view Text) {
    Pending.clear();
    for (uint32_t Id = 0; Id < Distinct.size(); ++Id)
        if (!Found[Id]) Pending.push_back(Id);
    if (Pending.empty()) return;
    std::sort(Pending.begin(), Pending.end(), [this](uint32_t A, uint32_t B) { return Distinct[A] < Distinct[B]; });
    UsedAutomaton = true;
    Build();
    const uint32_t N = static_cast<uint32_t>(Byte.size());
    std::vector<uint8_t>& Seen = NodeSeen;
    Seen.assign(N, 0);
    size_t Remaining = Pending.size();
    if (Out[0] >= 0) {
        Seen[0] = 1;
        FirstAt[Pending[0]] = 0;
        --Remaining;
    }
    uint32_t S = 0;
    for (size_t I = 0; I < Text.size() && Remaining > 0; ++I) {
        const uint8_t C = static_cast<uint8_t>(Text[I]);
        for (;;) {
            const uint32_t X = Child(S, C);
            if (X != UINT32_MAX) {
                S = X;
                break;
            }
            if (S == 0) break;
            S = Fail[S];
        }
        // Every node on an output chain that was seen already had its own chain walked then.
        for (int32_t T = Out[S] >= 0 ? static_cast<int32_t>(S) : Dict[S]; T >= 0 && !Seen[T]; T = Dict[T]) {
            Seen[T] = 1;
            FirstAt[Pending[static_cast<size_t>(Out[T])]] = I + 1 - Depth[T];
            --Remaining;
        }
    }
}

void TFirstOccurrenceFinder::Find(std::string_view Text, const std::vector<std::string_view>& Patterns,
                                  std::vector<size_t>& Positions) {
    const size_t M = Patterns.size();
    Positions.assign(M, npos);
    UsedAutomaton = false;
    if (M == 0) return;
    // Equal patterns are sought once: numbered through a hash table of the distinct ones. The
    // table outgrows the caches on long pages: each pattern's slot is fetched a few patterns
    // ahead, and a slot's hash half spares reading the texts of other patterns.
    Distinct.clear();
    PatternId.resize(M);
    // The distinct texts are copied side by side, in the order of their numbers: the passes that
    // follow read them in about that order, from one block instead of wherever they lie.
    size_t Bytes = 0;
    for (std::string_view P : Patterns) Bytes += P.size();
    if (DistinctBytes.capacity() < Bytes) DistinctBytes.reserve(Bytes);
    DistinctBytes.clear();
    unsigned Bits = 4;
    while ((size_t{1} << Bits) < 2 * M) ++Bits;
    const size_t Mask = (size_t{1} << Bits) - 1;
    constexpr uint64_t Empty = UINT64_MAX;
    Order.assign(Mask + 1, Empty);
    constexpr size_t Ahead = 8;
    size_t Hashes[Ahead];
    auto HashOf = [&](size_t K) {
        const size_t H = std::hash<std::string_view>{}(Patterns[K]);
        __builtin_prefetch(&Order[H & Mask], 1);
        return H;
    };
    for (size_t K = 0; K < std::min(Ahead, M); ++K) Hashes[K] = HashOf(K);
    for (size_t K = 0; K < M; ++K) {
        const std::string_view P = Patterns[K];
        const size_t H = Hashes[K % Ahead];
        if (K + Ahead < M) Hashes[K % Ahead] = HashOf(K + Ahead);
        const uint64_t Tag = static_cast<uint64_t>(H >> 32) << 32;
        size_t Slot = H & Mask;
        for (;; Slot = (Slot + 1) & Mask) {
            const uint64_t E = Order[Slot];
            if (E == Empty) {
                Order[Slot] = Tag | Distinct.size();
                const size_t At = DistinctBytes.size();
                DistinctBytes.append(P);
                Distinct.push_back(std::string_view(DistinctBytes).substr(At, P.size()));
                break;
            }
            if ((E & ~uint64_t{UINT32_MAX}) == Tag && Distinct[static_cast<uint32_t>(E)] == P) break;
        }
        PatternId[K] = static_cast<uint32_t>(Order[Slot]);
    }
    FirstAt.assign(Distinct.size(), npos);
    Found.assign(Distinct.size(), 0);
    if (QuickWorkFactor > 0) QuickPass(Text);
    AutomatonPass(Text);
    for (size_t K = 0; K < M; ++K) Positions[K] = FirstAt[PatternId[K]];
}
