/*
 * Keeps a given line of a line-counting scroll view near its middle, computing how many lines fit
 * from the viewport's current height. When the view is hidden, CenterLineInView still scrolls at
 * once and also leaves a TPendingCentre child on the view. That child's event filter repeats the
 * centring on the view's first Show. Each new request first deletes any pending child, so only the
 * latest line is centred on showing.
 */
#include "editor/LineCentring.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace {

// Centres a line of a hidden view again once the view is shown (by then it has its size).
class TPendingCentre : public QObject {
  public:
    // Parented to View, so it is destroyed with the view if the view is never shown; View_ is a
    // QPointer for the same reason.
    TPendingCentre(QAbstractScrollArea* View, int Line, int LineHeight, int Margin)
        : QObject(View), View_(View), Line_(Line), LineHeight_(LineHeight), Margin_(Margin) {
        setObjectName(QStringLiteral("PendingCentre"));
        View->installEventFilter(this);
    }

  protected:
    // Returns false in every case, so the Show event still reaches the view.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Watched == View_ && Event->type() == QEvent::Show && View_->isVisible()) {
            View_->removeEventFilter(this);
            // Clearing the name hides this object from the findChildren search in
            // CenterLineInView, which would otherwise delete it a second time while its
            // deleteLater is still queued.
            setObjectName(QString()); // no longer pending
            deleteLater();
            CenterLineInView(View_, Line_, LineHeight_, Margin_);
        }
        return false;
    }

  private:
    QPointer<QAbstractScrollArea> View_;
    int Line_, LineHeight_, Margin_;
};

} // namespace

int VisibleLinesOf(const QAbstractScrollArea* View, int LineHeight, int Margin) {
    if (!View || LineHeight <= 0) return 0;
    return std::max(0, View->viewport()->height() - 2 * Margin) / LineHeight;
}

bool CenterLineInView(QAbstractScrollArea* View, int Line, int LineHeight, int Margin) {
    if (!View) return false;
    // A newer request replaces one still waiting for the view to be shown.
    for (QObject* Child : View->findChildren<QObject*>(QStringLiteral("PendingCentre"), Qt::FindDirectChildrenOnly)) {
        if (auto* Old = dynamic_cast<TPendingCentre*>(Child)) {
            View->removeEventFilter(Old);
            delete Old;
        }
    }
    if (!View->isVisible()) new TPendingCentre(View, Line, LineHeight, Margin);

    QScrollBar* Bar = View->verticalScrollBar();
    const int V = VisibleLinesOf(View, LineHeight, Margin);
    const int First = Bar->value();
    if (First + 3 <= Line && Line <= First + V - 3) return false;
    const int Below = std::clamp(V / 2 - 2, 0, std::max(0, V - 1));
    Bar->setValue(Line - Below);
    return true;
}
