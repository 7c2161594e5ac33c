#pragma once

#include "models/chat_message.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The card of a failed or stopped request: an icon and title, a hint, and the error text behind
// "查看详情" (collapsed when first shown).
class MessageErrorCard : public QWidget {
public:
    explicit MessageErrorCard(QWidget *parent);

    // The title of the card and its hint ("" for a stopped request).
    static QString errorTitle(std::optional<ErrorType> type);
    static QString errorHint(std::optional<ErrorType> type);

    void setError(std::optional<ErrorType> type, const QString &message);

    bool isStopped() const { return _type == ErrorType::cancelled; }
    bool isExpanded() const { return _expanded; }
    QPlainTextEdit *details() const { return _details; }
    QPushButton *toggle() const { return _toggle; }
    QString title() const { return errorTitle(_type); }
    QString hint() const;

    int heightForWidth(int width) const override { return _layout(width, false); }
    bool hasHeightForWidth() const override { return true; }

    void restyle();

protected:
    void resizeEvent(QResizeEvent *) override { _layout(width(), true); }
    void paintEvent(QPaintEvent *) override;

private:
    QString _iconName() const;
    void _sync();
    int _layout(int width, bool apply) const;

    std::optional<ErrorType> _type;
    QString _message;
    bool _expanded = false;
    bool _synced = false;
    QLabel *_hint;
    QPushButton *_toggle;
    QPlainTextEdit *_details = nullptr;
};
