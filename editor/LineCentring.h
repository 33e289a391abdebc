// Centring a line in a text view whose vertical scroll bar counts text lines (its value is the
// number of the first visible line): the pseudo-code view and any other line view of the editor.
// The number of lines that fit is taken from the view's viewport when centring, so a view that
// was resized, or hidden behind another page, centres by its size now. A view that is hidden
// when asked centres the line again once it is shown.
//
// UI thread only.
#pragma once

class QAbstractScrollArea;

// Whole lines of LineHeight pixels that fit in View's viewport now, Margin pixels off at its top
// and at its bottom.
int VisibleLinesOf(const QAbstractScrollArea* View, int LineHeight, int Margin = 0);

// Brings line Line (0-based) near the middle of View: nothing happens while it lies at least 3
// lines inside the top and bottom of the V lines that fit; otherwise View scrolls so that the line
// stands V div 2 - 2 lines below the top (at the top in a view of fewer than 4 lines). Whether it
// scrolled.
bool CenterLineInView(QAbstractScrollArea* View, int Line, int LineHeight, int Margin = 0);
