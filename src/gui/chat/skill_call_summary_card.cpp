/*
 * Tells skill calls from other calls by looking for the skills folder in their arguments, and
 * fills in the skill card's texts and violet colours. The base card does the layout, clicks and
 * painting and asks here for what to show; a row's label comes from the tool's name, its summary
 * from the path or the command. The detector keeps no state.
 */
#include "chat/skill_call_summary_card.h"

#include "controls/view_style.h"
#include "services/tool_service.h"

#include <QPainter>

namespace {

const QString kSkillsFolder = QStringLiteral(".solvane/skills");

QColor violet(qreal alpha) { return viewstyle::withAlpha(QColor::fromRgba(SkillCallSummaryCard::kViolet), alpha); }

} // namespace

bool SkillCallDetector::isSkillCall(const ToolCall &call)
{
    if (callcard::argument(call, "path").contains(kSkillsFolder))
        return true;
    // The command is searched for runCommand alone, so another tool that merely has a "command"
    // argument does not count.
    return call.name == toolname::runCommand && callcard::argument(call, "command").contains(kSkillsFolder);
}

bool SkillCallDetector::isSkillMdLoad(const ToolCall &call)
{
    const QString path = callcard::argument(call, "path");
    return path.endsWith(QLatin1String("SKILL.md")) && path.contains(kSkillsFolder);
}

SkillCallSummaryCard::SkillCallSummaryCard(CallCardOptions options, QWidget *parent)
    : CallSummaryCard(std::move(options), parent)
{
    setObjectName(QStringLiteral("skillCallCard"));
    // The base constructor leaves this step to its subclasses; the spinner waits for showEvent().
    _changed();
}

QString SkillCallSummaryCard::actionLabelFor(const ToolCall &call)
{
    const QString &n = call.name;
    if (n == toolname::readFile)
        return QStringLiteral("读取技能资源");
    if (n == toolname::runCommand)
        return QStringLiteral("执行技能脚本");
    if (n == toolname::writeFile || n == toolname::createFile)
        return QStringLiteral("写入技能文件");
    if (n == toolname::editFile)
        return QStringLiteral("编辑技能文件");
    return QStringLiteral("技能操作");
}

QString SkillCallSummaryCard::subtitleFor(const ToolCall &call)
{
    if (call.name == toolname::runCommand)
        return callcard::argument(call, "command");
    const QString path = callcard::argument(call, "path");
    const QString marker = kSkillsFolder + QLatin1Char('/');
    const qsizetype at = path.indexOf(marker);
    // ".solvane/skills/pdf/a.py" becomes "pdf/a.py". A path that ends right after the marker would
    // leave nothing, so it is shown whole.
    if (at >= 0 && at + marker.size() < path.size())
        return path.mid(at + marker.size());
    return path;
}

QString SkillCallSummaryCard::_title(int done, int total, bool allDone) const
{
    // A negative done is a marker and not a count, so the real number is counted again.
    if (done < 0)
        return QStringLiteral("技能执行未完成 (%1/%2)").arg(callcard::doneCount(options().calls)).arg(total);
    if (allDone)
        return QStringLiteral("已执行 %1 项技能操作").arg(total);
    return QStringLiteral("正在执行技能… (%1/%2)").arg(done).arg(total);
}

void SkillCallSummaryCard::_paintHeaderIcon(QPainter &p, const QRectF &rect) const
{
    p.setPen(Qt::NoPen);
    p.setBrush(violet(0.12));
    p.drawRoundedRect(rect, 6, 6);
    AppIcon::material(QStringLiteral("auto_fix_high")).paint(&p, rect.adjusted(4, 4, -4, -4), violet(1));
}

QColor SkillCallSummaryCard::_background() const { return violet(0.06); }
QColor SkillCallSummaryCard::_border() const { return violet(0.3); }
QColor SkillCallSummaryCard::_divider() const { return violet(0.3); }
