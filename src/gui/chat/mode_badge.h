#pragma once

#include <QWidget>

// The conversation mode's badge: its icon on a rounded gradient, violet to blue for the agent,
// teal to blue for ask.
class ModeBadge : public QWidget {
public:
    explicit ModeBadge(QWidget *parent);
    void setAgent(bool agent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _agent = false;
};
