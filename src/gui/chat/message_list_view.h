#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

// A vertical list of rows keyed by text, oldest first, that makes row widgets only for the items
// near the viewport and lays out only those. Items never laid out count with an estimated height,
// corrected once their row is measured. A long conversation (one answer may be tens of thousands
// of pixels) therefore never becomes one giant widget. Rows that leave the viewport are first set
// aside hidden (told to release what they can rebuild) and deleted only once far away, so
// scrolling back does not make them again.
//
// Scrolling keeps still what the user reads: while the view is within `followDistance` of the
// bottom it stays at the bottom as rows grow; otherwise the item at the top of the viewport stays
// where it is when items are added above it, measured, or grow.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Makes the row of item `index` (the view owns it); updates an existing row in place and
    // says whether anything changed (only changed rows are measured again).
    using RowFactory = std::function<QWidget *(int index)>;
    using RowUpdate = std::function<bool(QWidget *row, int index)>;
    // A guess of the item's height at a width, for items without a measured row.
    using HeightEstimate = std::function<int(int index, int width)>;
    // Told when a row is set aside hidden: it may drop what it can rebuild when shown again.
    using RowRelease = std::function<void(QWidget *row)>;
    // For rows whose height follows what of them is on screen (they build what comes near it):
    // how far the content at the viewport's top moved down inside the row since asked last. Such
    // rows are measured again once placed, until their heights stay.
    using RowShift = std::function<int(QWidget *row)>;

    explicit MessageListView(QWidget *parent = nullptr);
    ~MessageListView() override;

    void setRowFactory(RowFactory make, RowUpdate update);
    void setHeightEstimate(HeightEstimate estimate) { _estimate = std::move(estimate); }
    void setRowRelease(RowRelease release) { _release = std::move(release); }
    void setRowShift(RowShift shift) { _shift = std::move(shift); }
    // Space above the first row, below the last and on both sides of every row.
    void setPadding(int top, int bottom, int sides = 0);
    // How near the bottom the view still counts as at the bottom (and keeps following it).
    void setFollowDistance(int px) { _followDistance = px; }

    // Replaces the items. Items whose key stays keep their row and height, wherever they move;
    // rows of dropped keys are deleted.
    void setItems(const QStringList &keys);
    QStringList keys() const;
    int count() const { return int(_items.size()); }
    // Updates the live rows in place and measures them again (coalesced to one pass per frame).
    void refreshRows();
    // Measures the live rows again (one changed its height without saying so).
    void remeasureRows();
    // The row of an item, or none while the item is away from the viewport.
    QWidget *rowAt(int index) const;
    int liveRowCount() const;
    // Rows set aside hidden, kept for scrolling back.
    int parkedRowCount() const;
    // Rows of dropped or far items, hidden, still to be deleted (a few each turn of the loop).
    bool hasDiscardedRows() const { return !_discarded.isEmpty(); }

    // Scroll position as pixels from the top of the content; the distances to the two ends.
    int scrollOffset() const { return _scrollY; }
    int distanceFromBottom() const;
    int distanceFromTop() const { return _scrollY; }
    int contentHeight() const;
    bool isFollowingBottom() const { return _follow; }
    void scrollToBottom();
    void scrollTo(int offset);
    // The content offset of an item's top (from the heights known now).
    int itemTop(int index) const;
    int itemHeight(int index) const;
    // Lays out now whatever is pending (tests and the first frame).
    void layoutNow();

signals:
    // After every change of the scroll offset or of the content's height.
    void scrolled();
    // Once the discarded rows are all deleted.
    void discardedRowsDeleted();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Item {
        QString key;
        int height = 0;
        // The width the height was measured at; -1 while it is an estimate.
        int measuredWidth = -1;
        QPointer<QWidget> row;
        bool parked = false;
    };

    void _schedule();
    void _hideRow(QWidget *row);
    void _discard(QWidget *row);
    void _sweepDiscarded();
    void _relayout();
    int _measure(QWidget *row, int width) const;
    int _rowWidth() const { return std::max(0, viewport()->width() - 2 * _padSides); }
    int _estimateFor(int index, int width) const;
    void _syncScrollBar();
    void _setScroll(int y);
    // The item under the viewport's top edge and how far into it the edge is.
    std::pair<int, int> _anchor() const;
    void _restoreAnchor(const QString &key, int offset);

    std::vector<Item> _items;
    RowFactory _make;
    RowUpdate _update;
    HeightEstimate _estimate;
    RowRelease _release;
    RowShift _shift;
    int _padTop = 0;
    int _padBottom = 0;
    int _padSides = 0;
    int _followDistance = 80;
    int _scrollY = 0;
    int _placedScrollY = -1; // the offset the rows were last placed at
    bool _follow = true;
    bool _refreshPending = false;
    bool _inLayout = false;
    bool _settingScroll = false;
    QTimer _frame;
    // The next slice of rows near the viewport still to be made.
    QTimer _fill;
    QList<QPointer<QWidget>> _discarded;
    QTimer _sweep;
    QElapsedTimer _sinceLayout;
};
