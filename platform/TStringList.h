// A small string list in the manner of the classic VCL TStringList: an ordered list of 8-bit
// strings, each with an optional object slot, with line text, comma text and delimited text
// forms, optional sorting and a case-insensitive mode. Classes derive from it (the HTML piece
// tree, the separator list), so its destructor is virtual.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Root of the objects a list item may point at (the item's object slot). The list never owns
// what its slots point at; a derived list that does frees them itself.
class TObject {
  public:
    virtual ~TObject() = default;
};

class TStringList : public TObject {
  public:
    TStringList() = default;
    TStringList(const TStringList&) = default;
    TStringList& operator=(const TStringList&) = default;
    TStringList(TStringList&&) noexcept = default;
    TStringList& operator=(TStringList&&) noexcept = default;
    ~TStringList() override = default;

    // The single character that DelimitedText cuts at and puts between items.
    char Delimiter = ',';
    // The quote character of DelimitedText.
    char QuoteChar = '"';

    int Count() const { return static_cast<int>(FItems.size()); }
    bool Empty() const { return FItems.empty(); }

    // Item access, 0-based; an index outside 0..Count-1 throws std::out_of_range.
    // Writing an item of a sorted list through these does not re-sort it.
    std::string& Strings(int Index) {
        CheckIndex(Index);
        return FItems[static_cast<size_t>(Index)].S;
    }
    const std::string& Strings(int Index) const {
        CheckIndex(Index);
        return FItems[static_cast<size_t>(Index)].S;
    }
    std::string& operator[](int Index) { return Strings(Index); }
    const std::string& operator[](int Index) const { return Strings(Index); }
    TObject*& Objects(int Index);
    TObject* Objects(int Index) const;

    // Appends S (or, in a sorted list, inserts it at its sorted place, after equal items) and
    // returns its index.
    int Add(std::string S);
    int AddObject(std::string S, TObject* Object);
    void AddStrings(const TStringList& Other);
    // Inserts at Index (0..Count). A sorted list refuses with std::logic_error.
    void Insert(int Index, std::string S);
    void InsertObject(int Index, std::string S, TObject* Object);
    void Delete(int Index);
    void Clear();
    void Exchange(int Index1, int Index2);
    void Move(int CurIndex, int NewIndex);
    void Reserve(int Capacity) { FItems.reserve(static_cast<size_t>(Capacity < 0 ? 0 : Capacity)); }

    // Index of the first item equal to S under the list's comparison, -1 for none. A sorted list
    // searches by halving.
    int IndexOf(std::string_view S) const;
    int IndexOfObject(const TObject* Object) const;
    // In a sorted list: whether S is present; Index is its first position or the place where it
    // would be inserted.
    bool Find(std::string_view S, int& Index) const;

    // Items each followed by CR LF. Setting cuts at CR LF, LF or CR; a final line break adds no
    // empty item.
    std::string Text() const;
    void SetText(std::string_view Value);

    // The VCL comma text: Delimiter ',' and QuoteChar '"' whatever the list's own are.
    std::string CommaText() const;
    void SetCommaText(std::string_view Value);
    // The same with the list's own Delimiter and QuoteChar. Unquoted, blanks and control
    // characters delimit items as well; quoted items keep them and write a quote doubled.
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view Value);

    bool Sorted() const { return FSorted; }
    // Turning sorting on sorts the list at once.
    void SetSorted(bool Value);
    bool CaseSensitive() const { return FCaseSensitive; }
    // Changing the comparison re-sorts a sorted list.
    void SetCaseSensitive(bool Value);
    // Sorts ascending by the list's comparison.
    void Sort();

    // The list's comparison: byte order, or with CaseSensitive false byte order after ASCII
    // letters are lower-cased. Negative, 0 or positive.
    int CompareStrings(std::string_view S1, std::string_view S2) const;

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    struct TItem {
        std::string S;
        TObject* Object = nullptr;
    };

  private:
    std::vector<TItem> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;

    // Read at every item access: the check stays inline, the throw does not.
    void CheckIndex(int Index) const {
        if (static_cast<unsigned>(Index) >= FItems.size()) ThrowIndexError(Index);
    }
    [[noreturn]] static void ThrowIndexError(int Index);
    std::string GetDelimited(char Delim, char Quote) const;
    void SetDelimited(std::string_view Value, char Delim, char Quote);
};
