#pragma once

#include <QList>
#include <QWidget>

class McpService;
class McpServerCard;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The page that manages the MCP servers: a card per server in the service's order, add and
// paste-import in its title bar and in the empty state. It keeps no list of its own: the cards
// follow the service whenever it notifies.
class McpScreen : public QWidget {
    Q_OBJECT
public:
    explicit McpScreen(McpService *service, QWidget *parent = nullptr);

    void showAddDialog();
    void showImportJsonDialog();
    // The cards in list order.
    QList<McpServerCard *> cards() const { return _cards; }

    static constexpr int kMaxListWidth = 680;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_buildEmptyState();
    void _rebuild();
    void _restyle();

    McpService *_service;
    QStackedWidget *_body;
    QWidget *_empty;
    QScrollArea *_scroll;
    QWidget *_list;
    QVBoxLayout *_column;
    QList<McpServerCard *> _cards;
};
