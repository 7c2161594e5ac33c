#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QVariantAnimation;
class SettingsProvider;

// The placeholder of an empty conversation in ask mode: a chat badge, a title and a hint.
class AskEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit AskEmptyState(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The placeholder of an empty conversation in agent mode. It takes a folder dropped from the
// desktop as the workspace: a folder as it is, a file by its parent folder (shown in a toast).
// Only local items that exist count; the root folder and the bare home folder are refused.
class AgentEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit AgentEmptyState(std::shared_ptr<SettingsProvider> settings, QWidget *parent = nullptr);

    bool isDragging() const { return _dragging; }
    // The folder a drop of these local paths would make the workspace, or an empty text with the
    // refusal in `refusal` (empty when the drop is simply ignored).
    static QString workspaceForDrop(const QList<QUrl> &urls, QString *refusal, bool *fromFile);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void _setDragging(bool dragging);
    void _refresh();

    std::shared_ptr<SettingsProvider> _settings;
    bool _dragging = false;
    qreal _tint = 0; // 0 idle, 1 dragging (animated)
    QVariantAnimation *_animation;
    QLabel *_title;
    QLabel *_text;
    QWidget *_hint;
};
