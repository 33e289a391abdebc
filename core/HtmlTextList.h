// The HTML piece tree.
//
// A page's HTML is cut into top-level pieces (text runs, elements, lone tags and, for a limited
// split, one rest), and each piece that can be cut further gets a child list of its own pieces.
// An index path such as 2.1.3 names piece 3 of piece 1 of piece 2; a negative part widens the path
// to every piece from that one on (one sample record becomes all records of a table), 0 names the
// whole level. Lists parse lazily: only as deep and as wide as the paths in use need.
//
// All searches are byte-wise and case-sensitive; positions are 1-based byte positions. Page text
// holds neither of the separator bytes #7 and #8 (compacting removes control bytes).
//
// A list and its tree belong to the thread that made it; the routines keep no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TStringList.h"

// One index path into the tree, one part per level, outermost first: n > 0 names the n-th piece
// (1-based), 0 the whole level, n < 0 every piece from the |n|-th to the last.
using Integers = std::vector<int32_t>;
// A set of index paths, in an order that callers keep.
using IntPlane = std::vector<Integers>;

// Joins the texts of the pieces that a negative part reaches.
inline constexpr char PieceSeparator = '\x08';
// Joins the texts of several paths.
inline constexpr char PathSeparator = '\x07';

// Balanced search for an opening text that stands at Pos with the length Length (in: the opening's
// length). The k-th closing text after the opening balances it once at most k openings (the
// opening itself and the later plain occurrences of its text) stand before that closing text.
// Result: the position of the opening (Pos, or with Retry a later occurrence of the opening text
// when the first one never balances and more openings were counted) with Length set to the length
// from it through the end of the balancing closing text; 0 when no closing text follows the
// opening; -1 when the closing texts run out before balancing. Length is 0 unless the result is a
// position. An empty closing text, a Length below 1 or an opening outside Text give 0.
int MatchBalanced(std::string_view Text, std::string_view CloseText, int Pos, int& Length, bool Retry);

// Finds OpenText at or after StartPos and runs MatchBalanced on it. Result: the position of the
// balanced opening with Length through the end of its closing text; 0 when no opening text stands
// at or after StartPos; -1 when an opening has no closing text after it; -2 when closing texts
// follow but never balance. Tags are found with "<", ">" and Retry set, so a stray "<" in text is
// skipped and the next "<" that balances is taken.
int FindBalanced(std::string_view Text, std::string_view OpenText, std::string_view CloseText, int StartPos,
                 bool Retry, int& Length);

// Appends the top-level pieces of Text to List. Limit -1 (or any negative value): no limit; 0: the
// first element and the rest; n > 0: normally n pieces and the rest as one more piece. A text that
// is exactly one element is represented by the element's content. True when the text could be
// split (more than one piece, or one piece that differs from the text); otherwise false and the
// list is emptied.
bool SplitTopLevel(std::string_view Text, TStringList& List, int Limit);

namespace HtmlTreeDetail {
struct THtmlPage;
struct TTreeAccess;
} // namespace HtmlTreeDetail

// A list of the pieces of one text, in text order; each piece may have a child list of its own
// pieces (ChildAt). A list owns its child lists: clearing the tree, parsing anew and destroying the
// list release them.
//
// A parse keeps one copy of the text for the whole tree, and each piece is a stretch of it; a
// piece's string is filled when it is first read (Strings, [] or begin). A piece written through
// the non-const Strings or [] is that string from then on. The list is built on a TStringList but
// is not one to its users: the plain list's readers would see unread pieces as empty, so only the
// operations below read it (ToStringList gives a plain list of the pieces).
class THtmlTextList : private TStringList {
  public:
    // Where a piece lies in the text the tree keeps (1-based, From through From + Len - 1).
    struct TSpan {
        int From = 0;
        int Len = 0;
        bool Filled = false; // the string slot holds the piece
        bool Own = false;    // the string slot is the piece (it may have been changed)
    };

    THtmlTextList() = default;
    THtmlTextList(const THtmlTextList&) = delete;
    THtmlTextList& operator=(const THtmlTextList&) = delete;
    ~THtmlTextList() override;

    // Releases the tree and cuts Text into this list (a single element's content is cut once
    // more when that gives more than one piece). True when the text could be split; otherwise the
    // list stays empty.
    bool Parse(std::string_view Text, int Limit);
    // Parses every piece that can be split, to the leaves; only adds child lists where none stands.
    void ParseChildren();
    // Releases the tree, parses Text without limit and every piece below it: the full tree.
    void ParseAll(std::string_view Text);
    // Releases the tree and parses only the levels and pieces that Paths reach: at each level the
    // split stops after the highest piece number named (the rest stays one unparsed piece), and only
    // a negative part makes a whole level parsed.
    void ParsePaths(std::string_view Text, const IntPlane& Paths);
    // ParsePaths, then the text of each path from depth 0, joined by #7 (empty texts included).
    std::string PathsText(std::string_view Text, const IntPlane& Paths);
    // The 0-based level whose part should be made negative in every sample path, or -1. The list
    // must hold the tree that the paths were taken from.
    int GeneralisePaths(const IntPlane& Paths) const;
    // The pieces joined with nothing between them.
    std::string WholeText() const;
    // A plain list of the pieces (their strings, no child lists).
    TStringList ToStringList() const;

    // The number of pieces; whether there are none.
    using TStringList::Count;
    using TStringList::Empty;

    // Piece access (0-based; out of range throws std::out_of_range like the plain list).
    const std::string& Strings(int Index) const;
    std::string& Strings(int Index);
    const std::string& operator[](int Index) const { return Strings(Index); }
    std::string& operator[](int Index) { return Strings(Index); }
    auto begin() const {
        FillAll();
        return TStringList::begin();
    }
    auto end() const { return TStringList::end(); }
    // The text of piece Index without a copy; valid until the list is parsed anew, cleared or
    // the piece is written.
    std::string_view PieceView(int Index) const;
    // Releases every child list, recursively, then empties the list.
    void ClearTree();

  private:
    friend bool ParseChild(THtmlTextList* List, int Index, int Limit);
    friend THtmlTextList* ChildAt(const THtmlTextList* List, int Index);
    friend struct HtmlTreeDetail::TTreeAccess;

    // Releases the child list of piece Index (if any) and puts Child (may be null) in its slot.
    void SetChild(int Index, std::unique_ptr<THtmlTextList> Child);
    // Whether piece Index is read from the kept text.
    bool Viewed(int Index) const;
    void FillAll() const;
    // Parse and ParsePaths of the stretch [From, To] of Page's text.
    bool ParseSpan(const std::shared_ptr<HtmlTreeDetail::THtmlPage>& Page, int From, int To, int Limit);
    void ParsePathsSpan(const std::shared_ptr<HtmlTreeDetail::THtmlPage>& Page, int From, int To,
                        const IntPlane& Paths);

    std::shared_ptr<HtmlTreeDetail::THtmlPage> FPage;
    mutable std::vector<TSpan> FSpans;

    // The child lists this list owns; each knows its place here, so releasing one is cheap.
    std::vector<std::unique_ptr<THtmlTextList>> FOwned;
    size_t FOwnedIndex = 0;
};

// Parses piece Index (0-based) of List into a new child list with Limit. False when List is null,
// the index is out of range, the piece already has a child list, the piece is empty or the piece
// cannot be split (no child list is left then).
bool ParseChild(THtmlTextList* List, int Index, int Limit);

// The text that Path reaches in List from part Depth (0 = the first part) on. A positive last part
// gives the piece with its own tags, a negative part gives each reached piece's content (#8
// between the items; a piece without a child list gives an empty item), 0 the whole level. Empty
// for a null list, an empty path, a depth outside the path or a piece number beyond the list.
std::string PathText(const THtmlTextList* List, const Integers& Path, int Depth);

// Dotted 1-based path (such as 2.2.1) of the deepest piece holding Marker, always following the
// first piece (in order) that holds it; "0" when no piece holds it (or List is null).
std::string PathOfMarker(const THtmlTextList* List, std::string_view Marker);
// PathOfMarker of each of Markers, in their order, with one search of the page for all of them.
std::vector<std::string> PathsOfMarkers(const THtmlTextList* List, const std::vector<std::string_view>& Markers);

// Appends to Lines one line per leaf piece and one per opening and closing part of an element,
// each starting with the indent; an element's pieces go one Step deeper. Nothing when Lines (or
// List) is null.
void HtmlOutline(const THtmlTextList* List, TStringList* Lines, std::string_view Indent,
                 std::string_view Step);

// The lines of HtmlOutline handed one by one to Line (its indent, its text; both valid only during
// the call), in order. Nothing when List is null.
void HtmlOutlineLines(const THtmlTextList* List, std::string_view Indent, std::string_view Step,
                      const std::function<void(std::string_view Indent, std::string_view Text)>& Line);

// The child list of piece Index (0-based), or null for no child or an index out of range.
THtmlTextList* ChildAt(const THtmlTextList* List, int Index);

namespace HtmlTreeDetail {
// MatchBalanced answered from a full occurrence index of the opening and closing texts, as the
// splitter does after a search for a pair failed once. Costs a scan of Text from Pos; for tests.
int MatchBalancedIndexed(std::string_view Text, std::string_view CloseText, int Pos, int& Length, bool Retry);
// Whether the page's word index finds the occurrences of Text (it starts with "<" or ">" and is at
// least two bytes long).
bool WordIndexCovers(std::string_view S);
// MatchBalancedIndexed with the occurrences read from the page's word index (both texts covered,
// else as MatchBalancedIndexed); for tests.
int MatchBalancedFromWords(std::string_view Text, std::string_view CloseText, int Pos, int& Length, bool Retry);
} // namespace HtmlTreeDetail
