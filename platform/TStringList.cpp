/*
 * Implements a string list kept in a vector of items, each a string plus an object pointer the
 * list does not own. Every search, insertion and sort goes through CompareStrings, so the case
 * flag decides both order and equality. The sorted flag makes Add insert by binary search and
 * makes IndexOf search by halving, and changing either flag re-sorts. Text and the delimited forms
 * turn the list into one string and back; their setters clear the list and rebuild it through Add,
 * so a sorted list comes back sorted.
 */
#include "platform/TStringList.h"

#include <algorithm>
#include <stdexcept>

namespace {

char LowerAscii(char C) {
    // Only 'A'..'Z' change, by the ASCII distance 32: 'Q' (81) becomes 'q' (113). Bytes above 127
    // stay as they are.
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
}

// Compares as unsigned bytes, so bytes above 127 sort after all ASCII. When one text is a prefix
// of the other, the shorter comes first: "ab" against "ABC" gives -1.
int CompareIgnoringCase(std::string_view A, std::string_view B) {
    size_t N = std::min(A.size(), B.size());
    for (size_t I = 0; I < N; ++I) {
        unsigned char X = static_cast<unsigned char>(LowerAscii(A[I]));
        unsigned char Y = static_cast<unsigned char>(LowerAscii(B[I]));
        if (X != Y) return X < Y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// Bytes 1..32 separate items of a delimited text; the byte 0 ends the text.
bool IsBlankOrControl(char C) {
    unsigned char U = static_cast<unsigned char>(C);
    return U >= 1 && U <= 32;
}

} // namespace

void TStringList::ThrowIndexError(int Index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

TObject*& TStringList::Objects(int Index) {
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)].Object;
}

TObject* TStringList::Objects(int Index) const {
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)].Object;
}

int TStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
    if (FCaseSensitive) {
        // string_view::compare may return any negative or positive value; it is cut down to -1, 0
        // or 1 to match the case-insensitive path.
        int R = S1.compare(S2);
        return R < 0 ? -1 : (R > 0 ? 1 : 0);
    }
    return CompareIgnoringCase(S1, S2);
}

int TStringList::Add(std::string S) {
    return AddObject(std::move(S), nullptr);
}

int TStringList::AddObject(std::string S, TObject* Object) {
    if (!FSorted) {
        FItems.push_back(TItem{std::move(S), Object});
        // An unsorted list only appends, so the new index is always the last one.
        return Count() - 1;
    }
    // After the last item that is not greater, so equal items keep their order of arrival.
    auto It = std::upper_bound(
        FItems.begin(), FItems.end(), S,
        [this](const std::string& Value, const TItem& Item) { return CompareStrings(Value, Item.S) < 0; });
    // With "a", "b", "b", "c" and case ignored, adding "B" lands at index 3, after both "b".
    It = FItems.insert(It, TItem{std::move(S), Object});
    return static_cast<int>(It - FItems.begin());
}

void TStringList::AddStrings(const TStringList& Other) {
    // Adding to FItems while walking it would invalidate the loop's iterators, so a list added to
    // itself works from a copy: two items become four.
    if (&Other == this) {
        std::vector<TItem> Copy = FItems;
        for (auto& Item : Copy) AddObject(std::move(Item.S), Item.Object);
        return;
    }
    for (const auto& Item : Other.FItems) AddObject(Item.S, Item.Object);
}

void TStringList::Insert(int Index, std::string S) {
    InsertObject(Index, std::move(S), nullptr);
}

void TStringList::InsertObject(int Index, std::string S, TObject* Object) {
    if (FSorted) throw std::logic_error("Operation not allowed on sorted list");
    // Index may equal Count, which appends.
    if (Index < 0 || Index > Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    FItems.insert(FItems.begin() + Index, TItem{std::move(S), Object});
}

void TStringList::Delete(int Index) {
    CheckIndex(Index);
    FItems.erase(FItems.begin() + Index);
}

void TStringList::Clear() {
    FItems.clear();
}

void TStringList::Exchange(int Index1, int Index2) {
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

void TStringList::Move(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex) return;
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    // The item is taken out first and NewIndex then counts in the shortened list: Move(0, 2) on a,
    // b, c gives b, c, a.
    TItem Item = std::move(FItems[static_cast<size_t>(CurIndex)]);
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, std::move(Item));
}

// Expects the items in ascending order under the current comparison. lower_bound yields the first
// equal item: in a, b, b, "b" gives Index 1 and true, while "bb" gives Index 3 and false.
bool TStringList::Find(std::string_view S, int& Index) const {
    auto It =
        std::lower_bound(FItems.begin(), FItems.end(), S, [this](const TItem& Item, std::string_view Value) {
            return CompareStrings(Item.S, Value) < 0;
        });
    Index = static_cast<int>(It - FItems.begin());
    return It != FItems.end() && CompareStrings(It->S, S) == 0;
}

int TStringList::IndexOf(std::string_view S) const {
    if (FSorted) {
        int Index;
        return Find(S, Index) ? Index : -1;
    }
    for (size_t I = 0; I < FItems.size(); ++I)
        if (CompareStrings(FItems[I].S, S) == 0) return static_cast<int>(I);
    return -1;
}

int TStringList::IndexOfObject(const TObject* Object) const {
    // Compares pointers only; a null Object finds the first item that has no object.
    for (size_t I = 0; I < FItems.size(); ++I)
        if (FItems[I].Object == Object) return static_cast<int>(I);
    return -1;
}

std::string TStringList::Text() const {
    size_t Size = 0;
    // Each item needs its own length plus 2 for CR LF: "ab" and "c" make 7 bytes. An empty list
    // gives "".
    for (const auto& Item : FItems) Size += Item.S.size() + 2;
    std::string R;
    R.reserve(Size);
    for (const auto& Item : FItems) {
        R += Item.S;
        R += "\r\n";
    }
    return R;
}

void TStringList::SetText(std::string_view Value) {
    Clear();
    size_t I = 0;
    while (I < Value.size()) {
        size_t Start = I;
        while (I < Value.size() && Value[I] != '\r' && Value[I] != '\n') ++I;
        Add(std::string(Value.substr(Start, I - Start)));
        if (I < Value.size() && Value[I] == '\r') ++I;
        if (I < Value.size() && Value[I] == '\n') ++I;
    }
}

std::string TStringList::GetDelimited(char Delim, char Quote) const {
    // A lone empty item is written as two quotes, so reading the text back yields one empty item
    // and not an empty list.
    if (FItems.size() == 1 && FItems[0].S.empty()) return std::string(2, Quote);
    std::string R;
    for (size_t I = 0; I < FItems.size(); ++I) {
        const std::string& S = FItems[I].S;
        // An item is quoted when it holds a blank, a control character, the quote or the
        // delimiter before any byte 0.
        bool NeedsQuotes = false;
        for (char C : S) {
            if (C == '\0') break;
            if (static_cast<unsigned char>(C) <= 32 || C == Quote || C == Delim) {
                NeedsQuotes = true;
                break;
            }
        }
        if (I > 0) R += Delim;
        if (!NeedsQuotes) {
            R += S;
            continue;
        }
        // Quotes inside are doubled: say "hi" becomes "say ""hi""".
        R += Quote;
        for (char C : S) {
            if (C == Quote) R += Quote;
            R += C;
        }
        R += Quote;
    }
    return R;
}

void TStringList::SetDelimited(std::string_view Value, char Delim, char Quote) {
    // The text ends at its first byte 0.
    size_t Nul = Value.find('\0');
    if (Nul != std::string_view::npos) Value = Value.substr(0, Nul);
    Clear();
    const size_t N = Value.size();
    size_t P = 0;
    while (P < N && IsBlankOrControl(Value[P])) ++P;
    while (P < N) {
        std::string S;
        if (Value[P] == Quote) {
            // A quoted item: a doubled quote stands for one quote; the item ends at the first
            // single quote. Without a closing quote the item runs to the end of the text less
            // its last character.
            ++P;
            size_t Begin = P;
            bool Closed = false;
            while (P < N) {
                if (Value[P] == Quote) {
                    // A doubled quote inside a quoted item reads as one quote: "x""y" gives x"y.
                    if (P + 1 < N && Value[P + 1] == Quote) {
                        S += Quote;
                        P += 2;
                        continue;
                    }
                    ++P;
                    Closed = true;
                    break;
                }
                S += Value[P++];
            }
            if (!Closed) {
                (void)Begin;
                if (!S.empty()) S.pop_back();
            }
        } else {
            size_t Begin = P;
            while (P<N&& static_cast<unsigned char>(Value[P])> 32 && Value[P] != Delim) ++P;
            S.assign(Value.substr(Begin, P - Begin));
        }
        Add(std::move(S));
        while (P < N && IsBlankOrControl(Value[P])) ++P;
        if (P < N && Value[P] == Delim) {
            // A delimiter that is the very last byte still owes an item, so "a," gives a and an
            // empty item.
            if (P + 1 == N) Add(std::string());
            do {
                ++P;
            } while (P < N && IsBlankOrControl(Value[P]));
        }
    }
}

std::string TStringList::CommaText() const {
    return GetDelimited(',', '"');
}
void TStringList::SetCommaText(std::string_view Value) {
    SetDelimited(Value, ',', '"');
}
std::string TStringList::DelimitedText() const {
    return GetDelimited(Delimiter, QuoteChar);
}
void TStringList::SetDelimitedText(std::string_view Value) {
    SetDelimited(Value, Delimiter, QuoteChar);
}

void TStringList::Sort() {
    // stable_sort keeps equal items in their existing order, matching the order-of-arrival rule of
    // AddObject.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const TItem& A, const TItem& B) { return CompareStrings(A.S, B.S) < 0; });
}

void TStringList::SetSorted(bool Value) {
    if (Value == FSorted) return;
    // Turning sorting off keeps the present order.
    if (Value) Sort();
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
    if (Value == FCaseSensitive) return;
    // The flag is set before Sort so that the new comparison is used.
    FCaseSensitive = Value;
    if (FSorted) Sort();
}
