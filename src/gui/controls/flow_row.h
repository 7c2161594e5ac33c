#pragma once

#include <QList>
#include <QWidget>

// Lays its children out at their size hints in rows that wrap, `spacing` apart across and
// `runSpacing` apart down.
class FlowRow : public QWidget {
public:
    explicit FlowRow(int spacing, QWidget *parent = nullptr) : FlowRow(spacing, spacing, parent) {}
    FlowRow(int spacing, int runSpacing, QWidget *parent = nullptr);

    void add(QWidget *item);
    // Removes and deletes every item.
    void clear();
    const QList<QWidget *> &items() const { return _items; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int _arrange(int width, bool place) const;

    int _spacing;
    int _runSpacing;
    QList<QWidget *> _items;
};
