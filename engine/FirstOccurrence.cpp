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

uint64_t Load8(const uint8_t* P) {
    uint64_t V;
    std::memcpy(&V, P, 8);
    return V;
}

uint32_t Load16(const uint8_t* P) {
    uint16_t V;
    std::memcpy(&V, P, 2);
    return V;
}

uint64_t Mix(uint64_t Key) {
    return Key * 0x9E3779B97F4A7C15ull;
}

// The gate key of the three bytes at P: their pair and the low five bits of the third.
uint32_t GateKeyAt(const uint8_t* P) {
    return (Load16(P) << 5) | (P[2] & 31u);
}

// The slot in Starts of the three bytes at P.
uint32_t StartSlotAt(const uint8_t* P) {
    return ((Load16(P) | uint32_t{P[2]} << 16) * 0x9E3779B1u) >> 16;
}

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kStartKey = 1u << 24; // start group keys: kStartKey | pair << 5 | bit

// The hash of a longer text's piece: its first 8 bytes, the next 8 of a 16-byte piece, its kind.
uint64_t PieceHash(uint64_t Key, uint64_t Key2, uint32_t Kind) {
    return Mix(Key ^ (Key2 * 0xC2B2AE3D27D4EB4Full + Kind));
}

constexpr uint64_t kLowBytes[8] = {0,          0xFFull,         0xFFFFull,         0xFFFFFFull,
                                   0xFFFFFFFFull, 0xFFFFFFFFFFull, 0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFull};

} // namespace

void TFirstOccurrenceFinder::QuickPass(std::string_view Text) {
    const uint8_t* const T = reinterpret_cast<const uint8_t*>(Text.data());
    const size_t N = Text.size();
    const uint32_t Count = static_cast<uint32_t>(Distinct.size());
    size_t Total = N;
    for (std::string_view P : Distinct) Total += P.size();
    const double Bound = QuickWorkFactor * static_cast<double>(Total);
    double Spent = 0;

    // Settled at once: the empty text (at 0) and texts longer than the long text.
    size_t Long = 0, Short = 0, Left = 0;
    for (uint32_t Id = 0; Id < Count; ++Id) {
        const size_t Size = Distinct[Id].size();
        if (Size == 0) {
            FirstAt[Id] = 0;
            Found[Id] = 1;
        } else if (Size > N) {
            Found[Id] = 1;
        } else {
            ++(Size >= 8 ? Long : Short);
            ++Left;
        }
    }
    if (Left == 0) return;

    constexpr int Choices = 5;
    uint64_t SampleScale = 1;
    unsigned CountBits = 10;
    auto SeenAt = [this](const uint8_t* P) -> uint32_t { return Sampled[(GateKeyAt(P) * 0x9E3779B1u) >> 16]; };
    auto PieceCounter = [&](const uint8_t* P, size_t Piece) {
        const uint64_t H = Piece == 16 ? PieceHash(Load8(P), Load8(P + 8), 1) : PieceHash(Load8(P), 0, 0);
        return static_cast<size_t>(H >> (64 - CountBits));
    };
    // How often each 3-byte piece occurs, counted by hash in blocks spread over the long text (in
    // blocks rather than at every k-th byte, so that rows of any length are sampled at every
    // offset); only the longer texts' choice of anchor uses it.
    if (Long > 0) {
        Sampled.assign(size_t{1} << 16, 0);
        constexpr size_t Block = 512;
        const size_t Every = Block * std::max<size_t>(1, N / (size_t{1} << 18));
        for (size_t From = 0; From + 2 < N; From += Every) {
            const size_t To = std::min(From + Block, N - 2);
            for (size_t I = From; I < To; ++I) {
                uint16_t& C = Sampled[(GateKeyAt(T + I) * 0x9E3779B1u) >> 16]; // as SeenAt
                C = static_cast<uint16_t>(C + (C != UINT16_MAX));
            }
        }
        SampleScale = Every / Block;
        Spent += static_cast<double>(N) / static_cast<double>(SampleScale);

        // Each longer text is sought by a piece of it (16 bytes, or 8 of a text shorter than 16)
        // behind a gate of three bytes within the piece. Of a few pieces (its first, its last,
        // those holding the three 3-byte pieces seen least often; of long texts a spread of
        // about 64 offsets is weighed) it takes the one that costs least: the more often its
        // gate occurs, the more positions pass; the more texts share the piece, the longer the
        // chain walked where it occurs.
        Candidates.assign(3 * Choices * size_t{Count}, kNone);
        while ((size_t{1} << CountBits) < 2 * Choices * Long && CountBits < 20) ++CountBits;
        PieceCount.assign(size_t{1} << CountBits, 0);
        for (uint32_t Id = 0; Id < Count; ++Id) {
            const std::string_view Text8 = Distinct[Id];
            if (Found[Id] || Text8.size() < 8) continue;
            const uint8_t* const P = reinterpret_cast<const uint8_t*>(Text8.data());
            const size_t Piece = Text8.size() >= 16 ? 16 : 8;
            const size_t Last = Text8.size() - Piece, LastGate = Text8.size() - 3;
            const size_t Step = 1 + LastGate / 64;
            constexpr int Rare = Choices - 2;
            uint32_t Seen[Rare], At[Rare];
            uint32_t FirstSeen = UINT32_MAX, FirstAt = 0, LastSeen = UINT32_MAX, LastAt = 0;
            int Kept = 0;
            auto Weigh = [&](size_t O) {
                const uint32_t S = SeenAt(P + O);
                if (O <= Piece - 3 && S < FirstSeen) FirstSeen = S, FirstAt = static_cast<uint32_t>(O);
                if (O >= Last && S < LastSeen) LastSeen = S, LastAt = static_cast<uint32_t>(O);
                if (Kept == Rare && S >= Seen[Kept - 1]) return;
                int K = Kept < Rare ? Kept++ : Kept - 1;
                for (; K > 0 && Seen[K - 1] > S; --K) {
                    Seen[K] = Seen[K - 1];
                    At[K] = At[K - 1];
                }
                Seen[K] = S;
                At[K] = static_cast<uint32_t>(O);
            };
            for (size_t O = 0; O <= LastGate; O += Step) Weigh(O);
            Weigh(Last);
            Weigh(LastGate);
            uint32_t* const C = &Candidates[3 * Choices * size_t{Id}];
            int Made = 0;
            auto Offer = [&](size_t O, uint32_t G, uint32_t S) {
                for (int K = 0; K < Made; ++K)
                    if (C[3 * K] == O) return;
                C[3 * Made] = static_cast<uint32_t>(O);
                C[3 * Made + 1] = G;
                C[3 * Made + 2] = S;
                ++Made;
                uint8_t& Shared = PieceCount[PieceCounter(P + O, Piece)];
                if (Shared < UINT8_MAX) ++Shared;
            };
            for (int K = 0; K < Kept; ++K) Offer(std::min<size_t>(At[K], Last), At[K], Seen[K]);
            Offer(0, FirstAt, FirstSeen);
            Offer(Last, LastAt, LastSeen);
        }
        Spent += static_cast<double>(Choices * 2 * Long);
    }

    // The groups: a hash table of their keys, numbered as they come.
    unsigned GroupBits = 4;
    while ((size_t{1} << GroupBits) < 4 * size_t{Left}) ++GroupBits;
    const size_t GroupMask = (size_t{1} << GroupBits) - 1;
    GroupSlot.assign(GroupMask + 1, kNone);
    GroupKey.clear();
    GroupLeft.clear();
    auto Join = [&](uint32_t Key) {
        size_t Slot = static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> (64 - GroupBits));
        while (GroupSlot[Slot] != kNone && GroupKey[GroupSlot[Slot]] != Key) Slot = (Slot + 1) & GroupMask;
        if (GroupSlot[Slot] == kNone) {
            GroupSlot[Slot] = static_cast<uint32_t>(GroupKey.size());
            GroupKey.push_back(Key);
            GroupLeft.push_back(0);
        }
        ++GroupLeft[GroupSlot[Slot]];
        return GroupSlot[Slot];
    };
    Gate.assign(size_t{1} << 16, 0);
    GateOwn.assign(size_t{1} << 16, 0);
    PairWaits.assign(size_t{1} << 16, 0);
    Starts.assign(size_t{1} << 16, 0);
    GateGroup.assign(Count, kNone);
    StartGroup.assign(Count, kNone);
    std::fill(std::begin(OneByte), std::end(OneByte), -1);

    // The shorter texts, by their bytes and length.
    unsigned ShortBits = 4;
    while ((size_t{1} << ShortBits) < 4 * Short) ++ShortBits;
    const size_t ShortMask = (size_t{1} << ShortBits) - 1;
    AnchorUsed.assign(ShortMask + 1, 0);
    AnchorKey.assign(ShortMask + 1, 0);
    AnchorHead.assign(ShortMask + 1, -1);
    auto ShortSlotOf = [&](uint64_t Key) {
        size_t Slot = static_cast<size_t>(Mix(Key) >> (64 - ShortBits));
        while (AnchorUsed[Slot] && AnchorKey[Slot] != Key) Slot = (Slot + 1) & ShortMask;
        return Slot;
    };
    // The longer ones, by their piece.
    // A probe walks the slots' tags (a few bits of the hash, 0: slot never used) and reads a
    // slot only where its tag matches.
    unsigned LongBits = 4;
    while ((size_t{1} << LongBits) < 2 * Long) ++LongBits;
    const size_t LongMask = (size_t{1} << LongBits) - 1;
    Anchors.assign(LongMask + 1, TAnchor{0, 0, -1, 0});
    AnchorTag.assign(LongMask + 1, 0);
    AnchorNext.assign(Count, -1);
    AnchorOffset.assign(Count, 0);
    auto LongSlotOf = [&](uint64_t Key, uint64_t Key2, uint32_t Kind) {
        const uint64_t H = PieceHash(Key, Key2, Kind);
        const uint16_t Tag = static_cast<uint16_t>((H >> (48 - LongBits)) | 1);
        size_t Slot = static_cast<size_t>(H >> (64 - LongBits));
        for (; AnchorTag[Slot] != 0; Slot = (Slot + 1) & LongMask) {
            if (AnchorTag[Slot] != Tag) continue;
            const TAnchor& A = Anchors[Slot];
            if (A.Key == Key && A.Key2 == Key2 && A.Kind == Kind) break;
        }
        AnchorTag[Slot] = Tag; // a slot looked up is taken (only the set-up looks up absent keys)
        return Slot;
    };
    auto LongFind = [&](uint64_t Key, uint64_t Key2, uint32_t Kind) -> TAnchor* {
        const uint64_t H = PieceHash(Key, Key2, Kind);
        const uint16_t Tag = static_cast<uint16_t>((H >> (48 - LongBits)) | 1);
        for (size_t Slot = static_cast<size_t>(H >> (64 - LongBits)); AnchorTag[Slot] != 0; Slot = (Slot + 1) & LongMask) {
            if (AnchorTag[Slot] != Tag) continue;
            TAnchor& A = Anchors[Slot];
            if (A.Key == Key && A.Key2 == Key2 && A.Kind == Kind) return &A;
        }
        return nullptr;
    };

    auto AddGate = [&](uint32_t Id, const uint8_t* At) {
        const uint32_t Key = GateKeyAt(At);
        GateGroup[Id] = Join(Key);
        GateOwn[Key >> 5] |= 1u << (Key & 31);
    };
    auto AddStart = [&](uint32_t Id, const uint8_t* At, unsigned Bit) {
        const uint32_t Slot = StartSlotAt(At);
        StartGroup[Id] = Join(kStartKey | Slot << 5 | Bit);
        Starts[Slot] |= 1u << Bit;
    };
    for (uint32_t Id = 0; Id < Count; ++Id) {
        if (Found[Id]) continue;
        const std::string_view Text8 = Distinct[Id];
        const uint8_t* const P = reinterpret_cast<const uint8_t*>(Text8.data());
        const size_t Size = Text8.size();
        if (Size == 1) {
            OneByte[P[0]] = static_cast<int32_t>(Id);
            for (uint32_t Second = 0; Second < 256; ++Second) PairWaits[P[0] | Second << 8] |= 1;
        } else if (Size < 8) {
            uint64_t Key = 0;
            std::memcpy(&Key, P, Size);
            Key |= uint64_t{Size} << 56;
            const size_t Slot = ShortSlotOf(Key);
            AnchorUsed[Slot] = 1;
            AnchorKey[Slot] = Key;
            AnchorHead[Slot] = static_cast<int32_t>(Id); // distinct texts: one per key
            if (Size == 2) {
                PairWaits[Load16(P)] |= 2;
            } else {
                AddStart(Id, P, static_cast<unsigned>(Size - 1));
                AddGate(Id, P);
            }
        } else {
            const size_t Piece = Size >= 16 ? 16 : 8;
            const uint32_t* const C = &Candidates[3 * Choices * size_t{Id}];
            size_t Best = C[0], BestGate = C[1];
            uint64_t BestCost = UINT64_MAX;
            for (int K = 0; K < Choices && C[3 * K] != kNone; ++K) {
                const uint64_t Shared = PieceCount[PieceCounter(P + C[3 * K], Piece)];
                const uint64_t Cost = uint64_t{C[3 * K + 2]} * SampleScale + Shared * Shared;
                if (Cost < BestCost) {
                    BestCost = Cost;
                    Best = C[3 * K];
                    BestGate = C[3 * K + 1];
                }
            }
            AnchorOffset[Id] = static_cast<uint32_t>(Best);
            const uint32_t Kind = static_cast<uint32_t>((Piece == 16 ? 16 : 8) + (BestGate - Best));
            const uint64_t Key = Load8(P + Best), Key2 = Piece == 16 ? Load8(P + Best + 8) : 0;
            TAnchor& A = Anchors[LongSlotOf(Key, Key2, Kind)];
            A.Key = Key;
            A.Key2 = Key2;
            A.Kind = Kind;
            AnchorNext[Id] = A.Head;
            A.Head = static_cast<int32_t>(Id);
            AddStart(Id, P + BestGate, Kind);
            AddGate(Id, P + BestGate);
        }
    }
    Spent += static_cast<double>(Total - N);
    std::memcpy(Gate.data(), GateOwn.data(), Gate.size() * sizeof(uint32_t));
    for (uint32_t Pair = 0; Pair < PairWaits.size(); ++Pair)
        if (PairWaits[Pair]) Gate[Pair] = UINT32_MAX;

    // A text found: its groups count down; a group's bit is cleared once its texts are all found.
    auto Refresh = [&](uint32_t Pair) { Gate[Pair] = PairWaits[Pair] ? UINT32_MAX : GateOwn[Pair]; };
    auto Settle = [&](uint32_t Id, size_t At) {
        FirstAt[Id] = At;
        Found[Id] = 1;
        --Left;
        uint32_t G = StartGroup[Id];
        if (G != kNone && --GroupLeft[G] == 0) Starts[(GroupKey[G] >> 5) & 0xFFFF] &= ~(1u << (GroupKey[G] & 31));
        G = GateGroup[Id];
        if (G != kNone && --GroupLeft[G] == 0) {
            const uint32_t Pair = GroupKey[G] >> 5;
            GateOwn[Pair] &= ~(1u << (GroupKey[G] & 31));
            Refresh(Pair);
        }
    };
    // A position that passed the gate; At holds at least 8 readable bytes from it (past the end
    // of the long text: zeros, never matched). False once the work bound is spent.
    auto Visit = [&](size_t I, const uint8_t* At) {
        const uint32_t Pair = Load16(At);
        if (const uint32_t Waits = PairWaits[Pair]) {
            Spent += 1;
            if (Waits & 1) {
                const uint8_t C = At[0];
                Settle(static_cast<uint32_t>(OneByte[C]), I);
                for (uint32_t Second = 0; Second < 256; ++Second) {
                    PairWaits[C | Second << 8] &= ~1u;
                    Refresh(C | Second << 8);
                }
                Spent += 256;
            }
            if ((Waits & 2) && I + 2 <= N) {
                const size_t Slot = ShortSlotOf(Pair | (uint64_t{2} << 56));
                Settle(static_cast<uint32_t>(AnchorHead[Slot]), I);
                PairWaits[Pair] &= ~2u;
                Refresh(Pair);
            }
        }
        const uint32_t Kinds = Starts[StartSlotAt(At)];
        if (Kinds == 0) return true;
        Spent += 1;
        const uint64_t Word = Load8(At);
        for (uint32_t Lengths = (Kinds >> 2) & 31; Lengths != 0; Lengths &= Lengths - 1) {
            const size_t Size = static_cast<size_t>(__builtin_ctz(Lengths)) + 3;
            if (I + Size > N) break;
            Spent += 1;
            const size_t Slot = ShortSlotOf((Word & kLowBytes[Size]) | (uint64_t{Size} << 56));
            if (!AnchorUsed[Slot] || AnchorHead[Slot] < 0) continue;
            const uint32_t Id = static_cast<uint32_t>(AnchorHead[Slot]);
            AnchorHead[Slot] = -1;
            Settle(Id, I);
        }
        for (uint32_t Kind = 8; (Kinds >> Kind) != 0; ++Kind) {
            Kind += static_cast<uint32_t>(__builtin_ctz(Kinds >> Kind));
            const size_t Piece = Kind >= 16 ? 16 : 8, Delta = Kind - Piece;
            if (I < Delta || I - Delta + Piece > N) continue;
            const size_t PieceAt = I - Delta;
            Spent += 1;
            TAnchor* const A = LongFind(Load8(T + PieceAt), Piece == 16 ? Load8(T + PieceAt + 8) : 0, Kind);
            if (A == nullptr) continue;
            // Texts found are taken out of the chain, so each is matched once.
            int32_t* Link = &A->Head;
            while (*Link >= 0) {
                const uint32_t Id = static_cast<uint32_t>(*Link);
                const std::string_view P = Distinct[Id];
                Spent += 1;
                const size_t Offset = AnchorOffset[Id];
                if (PieceAt >= Offset && PieceAt - Offset + P.size() <= N) {
                    const size_t Start = PieceAt - Offset;
                    Spent += static_cast<double>(P.size());
                    if (std::memcmp(T + Start, P.data(), P.size()) == 0) {
                        *Link = AnchorNext[Id];
                        Settle(Id, Start);
                        continue;
                    }
                }
                Link = &AnchorNext[Id];
            }
        }
        return Spent <= Bound;
    };

    // The scan: four positions per 8-byte word, each let through by its gate bit.
    const uint32_t* const G = Gate.data();
    size_t I = 0;
    for (; I + 11 <= N && Left > 0; I += 4) {
        const uint64_t W = Load8(T + I);
        const uint32_t Pass = ((G[W & 0xFFFF] >> ((W >> 16) & 31)) & 1) |
                              (((G[(W >> 8) & 0xFFFF] >> ((W >> 24) & 31)) & 1) << 1) |
                              (((G[(W >> 16) & 0xFFFF] >> ((W >> 32) & 31)) & 1) << 2) |
                              (((G[(W >> 24) & 0xFFFF] >> ((W >> 40) & 31)) & 1) << 3);
        if (Pass == 0) continue;
        for (uint32_t K = 0; K < 4; ++K)
            if (((Pass >> K) & 1) && !Visit(I + K, T + I + K)) return;
    }
    // The last few positions, from a copy padded with zeros; every one is visited.
    uint8_t Tail[32] = {};
    const size_t TailFrom = I;
    if (Left > 0 && I < N) std::memcpy(Tail, T + I, N - I);
    for (; I < N && Left > 0; ++I)
        if (!Visit(I, Tail + (I - TailFrom))) return;
    // What was not seen does not occur.
    std::fill(Found.begin(), Found.end(), 1);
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
    // Equal patterns are sought once: numbered through a hash table of the distinct ones.
    Distinct.clear();
    PatternId.resize(M);
    unsigned Bits = 4;
    while ((size_t{1} << Bits) < 2 * M) ++Bits;
    const size_t Mask = (size_t{1} << Bits) - 1;
    Order.assign(Mask + 1, UINT32_MAX); // slot -> distinct number
    for (size_t K = 0; K < M; ++K) {
        const std::string_view P = Patterns[K];
        size_t Slot = std::hash<std::string_view>{}(P) & Mask;
        while (Order[Slot] != UINT32_MAX && Distinct[Order[Slot]] != P) Slot = (Slot + 1) & Mask;
        if (Order[Slot] == UINT32_MAX) {
            Order[Slot] = static_cast<uint32_t>(Distinct.size());
            Distinct.push_back(P);
        }
        PatternId[K] = Order[Slot];
    }
    FirstAt.assign(Distinct.size(), npos);
    Found.assign(Distinct.size(), 0);
    if (QuickWorkFactor > 0) QuickPass(Text);
    AutomatonPass(Text);
    for (size_t K = 0; K < M; ++K) Positions[K] = FirstAt[PatternId[K]];
}
