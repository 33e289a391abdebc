// Routines over the document of a browser control: the page's HTML with absolute links, a click on
// the task's page element, the wait for a page to load, and the selection, search and highlight
// operations of the editor's marking. They keep no state and run on the UI thread only.
//
// Text ranges and bookmarks: a range is a stretch of the body's flat text, the texts of the body's
// text nodes in document order with those inside script and style elements left out. Its Start and
// End are offsets in 16-bit characters (End exclusive). A bookmark is such a range written as the
// text "Start,End". A range that the browser cannot show (it has no client rectangles, for example
// inside an element that is not displayed) is refused when it is to be selected.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <functional>
#include <string>
#include <string_view>

#include "core/PageUrls.h"
#include "platform/TStringList.h"

class TEmbeddedWB;

// The colour of the formula highlight and the temporary colour of the selection sync.
inline constexpr std::string_view HighlightColour = "rgb(123,236,179)";
inline constexpr std::string_view SelectionSyncColour = "rgb(31,34,57)";

// A script of the document did not answer or failed where the routine lets errors reach its caller.
class EBrowserError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TTextRange {
    int32_t Start = 0;
    int32_t End = 0;
};

// Units of range moves: one character, or the start or end of the whole text.
enum class TRangeUnit { Character, Textedit };

// --- Page HTML ---------------------------------------------------------------------------------
// The live document's HTML (the markup inside its root element, link and image URLs made absolute);
// an empty text when there is no HTML document. Errors of the document are absorbed.
void GetPageHtml(TEmbeddedWB* Browser, std::string& Text);
std::string GetPageHtml(TEmbeddedWB* Browser);
// The page's markup in one script call that does not wait: the call returns at once and Done gets
// the read on the UI thread once the page has answered (an empty text for no HTML document or a
// document error). Done is not called when the control is destroyed first.
//   EngineRewrite false: the markup as the engine serialises it, with the document's base URL and
//     figures (Read.Page); the caller makes its URLs absolute (AbsolutePageUrls), off the UI thread
//     if it likes. The renderer does nothing but serialise the document.
//   EngineRewrite true: the markup with absolute URLs, made by the engine in a copy of the document
//     (Read.Page.Base empty): for the pages whose URLs AbsolutePageUrls cannot make.
struct TPageRead {
    std::string Text;
    TPageBase Page;
};
void GetPageHtmlAsync(TEmbeddedWB* Browser, std::function<void(TPageRead Read)> Done, bool EngineRewrite = false);
// Reads and writes back the href of every link and the src of every image, so that the document's
// markup carries absolute URLs. The first error ends it silently.
void MakeUrlsAbsolute(TEmbeddedWB* Document);
// Adds the document's HTML to List as one text (nothing for a missing document); errors absorbed.
// The text is what MakeUrlsAbsolute followed by reading the markup gives, but the page itself is
// left as it is (rewriting the src of its images would make the engine fetch them all again).
void CollectDocumentHtml(TEmbeddedWB* Document, TStringList& List);
// Appends the texts of List's items to Text, in list order, without separators.
void JoinStringTree(const TStringList& List, std::string& Text);
// Frees every list that an item of List owns (its object), then List itself.
void FreeStringTree(TStringList* List);

// Whether the browser holds an HTML document.
bool IsHtmlDocument(TEmbeddedWB* Browser);

// --- Navigation URLs ----------------------------------------------------------------------------
// The form in which the browser reports a URL, for comparisons: read as a user would type it (a
// missing scheme is supplied), fully percent-encoded, the host in ASCII form, an empty path of a
// URL with a host written "/", the scheme's default port dropped, ASCII letters in lower case.
// An empty or unreadable text gives an empty text.
std::string NormalisedUrl(std::string_view Url);
// Whether a URL the browser navigates to is the same as a task's URL: their normalised forms are
// equal (so letter case, "http://h" against "http://h/", a typed "h:8080/p" and non-ASCII against
// percent-encoded text all compare equal). An empty URL on either side never matches.
bool SameNavigationUrl(std::string_view BrowserUrl, std::string_view TaskUrl);

// --- Element click -----------------------------------------------------------------------------
// Clicks the element that Spec names: the element with that id; else the Index-th element (from 0)
// named Name; else the class occurrence of FindElementByClass. Whether an element was clicked.
bool ClickElement(TEmbeddedWB* Browser, std::string_view Spec);
// Name and Index of "name^index": Index is the whole number after the first "^" when it is 0 or
// more; otherwise Name is the whole spec and Index -1.
void SplitNameIndex(std::string_view Spec, std::string& Name, int& Index);
// The element of class Name (exact), occurrence Index counted from 1 (0 or -1: the first), as its
// 0-based position among all elements of the document in document order; -1 when there is none.
void FindElementByClass(std::string_view Spec, TEmbeddedWB* Document, int& Element);

// --- Page-load wait ----------------------------------------------------------------------------
// Waits until the page has loaded, processing messages about every 10 ms: 2000 ms of counted quiet
// (counted once the browser has been seen busy, and while its page is complete, so a page that
// finished loading before the wait first looks counts as loaded after the quiet interval), then not
// busy with ready state 4. False on the time-out (ms, 0 = none), the stop flag, the application's
// end or the loss of the control.
bool WaitPageLoaded(TEmbeddedWB* Browser, const uint8_t& StopFlag, uint32_t Timeout);
// The same with the stop flag read through a function (for a flag kept under a lock).
bool WaitPageLoaded(TEmbeddedWB* Browser, bool (*StopRequested)(), uint32_t Timeout);

// --- Selection, search, highlight --------------------------------------------------------------
// Length (16-bit characters) of the selected text after CompactHtml, 0 for none. Bookmark is set
// when there is a selected text; a result of 0 leaves the selection emptied. Throws EBrowserError
// when the document does not answer.
int GetSelectionBookmark(TEmbeddedWB* Browser, std::string& Bookmark);
// Finds Text (letter case ignored) after (Forward) or before the current selection and selects
// it, wrapping around once; matches that cannot be shown are passed over.
bool FindInPage(TEmbeddedWB* Browser, std::string_view Text, bool Forward);
// Selects Range; false when the browser refuses it.
bool SelectRange(TEmbeddedWB* Browser, const TTextRange& Range);
// Unwraps every highlight wrapper of Colour (HighlightTemplate with that colour), one per pass.
// Whether at least one was removed. Throws EBrowserError when the document does not answer.
bool RemoveHighlight(TEmbeddedWB* Browser, std::string_view Colour);

// Paints the selected text with Colour: every selected stretch of a text node that is not only
// blanks is wrapped in <font style="background-color:Colour">; an existing wrapper of that colour
// around a wholly selected text is left as it is. Returns the number of stretches wrapped.
int PaintHighlight(TEmbeddedWB* Browser, std::string_view Colour = HighlightColour);
// Empties the selection.
void ClearSelection(TEmbeddedWB* Browser);
// Selects the range of Bookmark; false when it is no bookmark or the browser refuses it.
bool SelectBookmark(TEmbeddedWB* Browser, std::string_view Bookmark);

std::string FormatBookmark(const TTextRange& Range);
// False for anything but "Start,End" with 0 <= Start <= End (so also for "null").
bool ParseBookmark(std::string_view Bookmark, TTextRange& Range);
// Range moves of the text model: Count characters, or to the start (Count < 0) or end (Count > 0)
// of a text of Length characters. A start moved past the end takes the end along, and the other
// way round.
void MoveStart(TTextRange& Range, int Count, TRangeUnit Unit, int Length);
void MoveEnd(TTextRange& Range, int Count, TRangeUnit Unit, int Length);
// Searches Needle (letter case ignored) within Range of Text: the first match (Forward) or the last
// one lying wholly inside; Found is the match.
bool FindTextInRange(const std::u16string& Text, const std::u16string& Needle, const TTextRange& Range,
                     bool Forward, TTextRange& Found);
