#pragma once

#include "utils/input_limits.h"
#include "utils/json_utils.h"

#include <QString>

// The error texts every adapter reports; the chat engine sorts them by keywords.
struct ProviderErrors {
    static QString timeout() { return QStringLiteral("请求超时"); }
    static QString requestFailed(const QString &why) { return QStringLiteral("请求失败: ") + why; }
    static QString httpStatus(int status, const QString &body)
    {
        return QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(": ") + body;
    }
    static QString stopped() { return QStringLiteral("已停止"); }
    // The body ended cleanly but the protocol's own end never came: the answer was cut.
    static QString endedEarly()
    {
        return requestFailed(QStringLiteral("Connection closed before the reply was complete"));
    }
    static QString tooManyParseFailures() { return QStringLiteral("SSE 解析失败次数过多，请稍后重试"); }
    static QString nestedTooDeep() { return QStringLiteral("响应的 JSON 嵌套超过 %1 层，已拒绝").arg(json::kMaxDepth); }
    static QString eventTooLarge()
    {
        return QStringLiteral("响应中的单个事件超过 %1 MB，已中止").arg(inputlimits::kModelEventBytes >> 20);
    }
    static QString replyTooLarge()
    {
        return QStringLiteral("响应超过 %1 MB，已中止").arg(inputlimits::kModelReplyBytes >> 20);
    }
    static QString tooManyToolCalls()
    {
        return QStringLiteral("响应中的工具调用超过 %1 个，已中止").arg(inputlimits::kReplyToolCalls);
    }
    // Put after a body text cut at kErrorBodyBytes.
    static QString cutMark() { return QStringLiteral("…(已截断)"); }
    // A body kept for an error text: at most kErrorBodyBytes of it, with the cut mark when there
    // was more (a character cut in two at the end is left out, other malformed bytes replaced).
    static QString bodyExcerpt(const QByteArray &body)
    {
        if (body.size() <= inputlimits::kErrorBodyBytes)
            return QString::fromUtf8(body);
        return QString::fromUtf8(inputlimits::utf8Prefix(body, inputlimits::kErrorBodyBytes)) + cutMark();
    }
    static QString unknown() { return QStringLiteral("未知错误"); }
    // The "message" text of a service's error object, or "未知错误" when there is none. A
    // malformed error is still an error, so a wrong type here gives the fallback, not a throw.
    static QString serviceMessage(const Json *error)
    {
        if (error && error->is_object()) {
            const auto it = error->find("message");
            if (it != error->end() && it->is_string() && !it->get_ref<const std::string &>().empty())
                return json::text(it->get<std::string>());
        }
        return unknown();
    }
};
