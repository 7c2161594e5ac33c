#pragma once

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
    static QString tooManyParseFailures() { return QStringLiteral("SSE 解析失败次数过多，请稍后重试"); }
};
