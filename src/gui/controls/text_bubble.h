#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

class QWidget;

// Paints the whole widget as a rounded box holding `text`, centred and wrapped, always as plain
// text (the toast and the tooltip).
void paintTextBubble(QWidget *widget, qreal radius, const QColor &background, const QColor &foreground, const QFont &font,
                     const QMargins &padding, const QString &text);
