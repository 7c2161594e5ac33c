#pragma once

#include "utils/json_utils.h"

#include <QString>

// One canned prompt, chosen in the composer by typing "/". Immutable.
class QuickInput {
public:
    QuickInput(QString id, QString name, QString content);

    const QString &id() const { return _id; }
    const QString &name() const { return _name; }
    const QString &content() const { return _content; }

    QuickInput copyWith(const QString &name, const QString &content) const;

    Json toJson() const;
    // Throws JsonReadError on a value of the wrong type.
    static QuickInput fromJson(const Json &object);

private:
    QString _id;
    QString _name;
    QString _content;
};
