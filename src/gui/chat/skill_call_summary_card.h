#pragma once

#include "chat/tool_call_summary_card.h"

// Tells skill calls apart from other tool calls by their paths alone: a plain, case-sensitive
// substring test, with no resolving of the folder.
class SkillCallDetector {
public:
    // A path, or a run_command's command, inside a skills folder.
    static bool isSkillCall(const ToolCall &call);
    // The reading (or writing) of a skill's manual: shown on no card.
    static bool isSkillMdLoad(const ToolCall &call);
};

// The violet card of an answer's skill calls: what the agent did with a skill, and where inside
// the skills folder.
class SkillCallSummaryCard : public CallSummaryCard {
    Q_OBJECT
public:
    explicit SkillCallSummaryCard(CallCardOptions options, QWidget *parent = nullptr);

    static QString actionLabelFor(const ToolCall &call);
    static QString subtitleFor(const ToolCall &call);

    static constexpr QRgb kViolet = 0xFF7C4DFF;

protected:
    QString _title(int done, int total, bool allDone) const override;
    QString _rowLabel(const ToolCall &call) const override { return actionLabelFor(call); }
    QString _rowSummary(const ToolCall &call) const override { return subtitleFor(call); }
    AppIcon _rowIcon(const ToolCall &) const override { return AppIcon::material(QStringLiteral("extension")); }
    void _paintHeaderIcon(QPainter &p, const QRectF &rect) const override;
    QColor _accent() const override { return QColor::fromRgba(kViolet); }
    QColor _titleColor() const override { return QColor::fromRgba(kViolet); }
    QColor _rowLabelColor() const override { return QColor::fromRgba(kViolet); }
    QColor _rowIconColor() const override { return QColor::fromRgba(kViolet); }
    QColor _background() const override;
    QColor _border() const override;
    QColor _divider() const override;
    bool _checkWhenFinished() const override { return true; }
};
