#pragma once

#include "controllers/settings_provider.h"

#include <QWidget>

class QScrollArea;
class QStackedWidget;
class CardGrid;

// The message one import ends with: its error, "已取消", or the counts that are above 0.
QString importResultMessage(const ModelImportResult &result);

// The page that keeps the model list: a card per model in a grid that follows the window's
// width, and add, import and export in its title bar. It holds no models of its own: it shows
// the settings' list and follows their notifications, updating its cards in place.
class ModelScreen : public QWidget {
    Q_OBJECT
public:
    explicit ModelScreen(SettingsProvider *settings, QWidget *parent = nullptr);

    // One column up to 700 px of window width, then floor(width / 433) within 2 to 4.
    static int columnsFor(int windowWidth);

    void showModelEditor(std::optional<ModelConfig> model = std::nullopt);
    void importModels();
    void exportModels();
    // The column count the grid shows now.
    int columns() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_buildEmptyState();
    void _sync();
    void _relayout();
    void _restyle();

    SettingsProvider *_settings;
    QStackedWidget *_body;
    QWidget *_empty;
    QScrollArea *_scroll;
    CardGrid *_grid;
};
