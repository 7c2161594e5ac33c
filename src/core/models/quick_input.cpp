/*
 * Builds a named piece of text, copies it with new wording and converts it to and from JSON,
 * reading missing keys as empty text.
 */
#include "models/quick_input.h"

using namespace json;

QuickInput::QuickInput(QString id, QString name, QString content)
    : _id(std::move(id)), _name(std::move(name)), _content(std::move(content))
{
}

QuickInput QuickInput::copyWith(const QString &name, const QString &content) const
{
    // Keeps the id, so the edited copy can take the place of the entry it came from.
    return QuickInput(_id, name, content);
}

Json QuickInput::toJson() const
{
    Json o = Json::object();
    o["id"] = utf8(_id);
    o["name"] = utf8(_name);
    o["content"] = utf8(_content);
    return o;
}

QuickInput QuickInput::fromJson(const Json &object)
{
    requireObject(object, "quick input");
    return QuickInput(optString(object, "id").value_or(QString()), optString(object, "name").value_or(QString()),
                      optString(object, "content").value_or(QString()));
}
