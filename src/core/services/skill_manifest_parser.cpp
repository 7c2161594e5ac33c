/*
 * Gets a skill's name and description out of SKILL.md text. Reading and parsing are separate:
 * parseFromFile reads a bounded head of the file and decodes it, while parseText works on text
 * alone, trying the YAML block between two "---" lines before scanning plain header lines. The
 * private steps throw on trouble and the public methods catch, so a caller gets an empty optional
 * instead. A name is required; a missing description becomes an empty string.
 */
#include "services/skill_manifest_parser.h"

#include "services/workspace_paths.h"
#include "utils/future.h"
#include "utils/input_limits.h"

#include <solvane_base/ecma_regex.h>
#include <solvane_base/utf8_decoder.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRegularExpression &nameLine()
{
    // The lazy group leaves trailing whitespace to the \s* after it: "name: foo  " captures "foo".
    // A bare "name:" does not match, so a later line can still give the name.
    static const QRegularExpression re = EcmaRegex::compile(u"^\\s*name\\s*:\\s*(.+?)\\s*$", true);
    return re;
}

const QRegularExpression &descriptionLine()
{
    static const QRegularExpression re = EcmaRegex::compile(u"^\\s*description\\s*:\\s*(.+?)\\s*$", true);
    return re;
}

// Text form of a YAML value. Lists and maps come out in flow style; aliases may make a node
// graph cyclic or huge, so depth and size are bounded.
void yamlText(const YAML::Node &node, std::string &out, int depth, int &budget)
{
    // budget is shared by the whole recursion and counts nodes in total, while depth bounds a
    // single branch, which is what ends a cyclic alias. The size is checked on entry only, so one
    // long scalar can still take out past 4096 bytes.
    if (--budget < 0 || depth > 32 || out.size() > 4096) {
        out += "...";
        return;
    }
    switch (node.Type()) {
    case YAML::NodeType::Scalar:
        out += node.Scalar();
        break;
    case YAML::NodeType::Sequence: {
        out += '[';
        bool first = true;
        for (const auto &item : node) {
            if (!first)
                out += ", ";
            first = false;
            yamlText(item, out, depth + 1, budget);
        }
        out += ']';
        break;
    }
    case YAML::NodeType::Map: {
        out += '{';
        bool first = true;
        for (const auto &item : node) {
            if (!first)
                out += ", ";
            first = false;
            yamlText(item.first, out, depth + 1, budget);
            out += ": ";
            yamlText(item.second, out, depth + 1, budget);
        }
        out += '}';
        break;
    }
    default:
        out += "null";
        break;
    }
}

QString valueText(const YAML::Node &map, const char *key)
{
    // The lookup goes through a const node, so a missing key gives an undefined node and is not
    // added to the map.
    const YAML::Node value = map[key];
    // An absent key and an explicit null both read as empty text, which for "name" makes the front
    // matter count as having none.
    if (!value.IsDefined() || value.IsNull())
        return QString();
    std::string out;
    int budget = 1000;
    yamlText(value, out, 0, budget);
    return QString::fromStdString(out).trimmed();
}

} // namespace

SkillManifestParser &SkillManifestParser::instance()
{
    static SkillManifestParser parser;
    return parser;
}

QString SkillManifestParser::_decodeUtf8(const QByteArray &bytes)
{
    std::optional<QString> decoded = decodeUtf8(bytes, Utf8Bom::strip);
    if (!decoded)
        throw AppException(QStringLiteral("SKILL.md must be UTF-8 encoded"));
    QString text = *std::move(decoded);
    // The pairs must go first: replacing single CRs first would turn "a\r\nb" into "a\n\nb", with
    // an extra blank line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString SkillManifestParser::_readFileUtf8(const QString &file)
{
    // Only the head: the name may lead to any file (a sparse file of gigabytes, a pipe with no
    // writer), and skills are listed on the event loop.
    const auto fail = [&file](const char *what, int err) {
        return std::runtime_error((QString::fromLatin1(what) + file + QStringLiteral(" (") +
                                   QString::fromLocal8Bit(std::strerror(err)) + QLatin1Char(')'))
                                      .toStdString());
    };
    // O_NONBLOCK lets the open of a pipe without a writer return at once; the file type check
    // below then refuses it.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw fail("Cannot open file: ", errno);
    const FileHandle handle(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw fail("Cannot read file: ", errno);
    // Asks the opened descriptor, not the path, so the file checked is the one read. EINVAL is
    // given by hand because a successful fstat leaves no error to report.
    if (!S_ISREG(st.st_mode))
        throw fail("Cannot open file: ", EINVAL);
    // A few bytes more show where the character at the cut ends.
    const qint64 room = inputlimits::kSkillManifestBytes + 3;
    QByteArray bytes;
    char buf[64 * 1024];
    while (bytes.size() < room) {
        // Asks for no more than what is left of room, so bytes stays within it even if the file
        // grows meanwhile.
        const ssize_t n = ::read(fd, buf, size_t(std::min<qint64>(qint64(sizeof buf), room - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail("Cannot read file: ", errno);
        if (n == 0)
            break;
        bytes.append(buf, n);
    }
    // The cut has to fall between characters, since _decodeUtf8 throws on invalid UTF-8 and half a
    // character at the end would be just that.
    return _decodeUtf8(inputlimits::utf8Prefix(bytes, inputlimits::kSkillManifestBytes));
}

std::optional<SkillManifest> SkillManifestParser::_parseYamlFrontmatter(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    // first() is valid even for empty text, because split then gives one empty line.
    if (lines.first().trimmed() != QStringLiteral("---"))
        return std::nullopt;
    qsizetype end = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed() == QStringLiteral("---")) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return std::nullopt;
    const QString yaml = lines.mid(1, end - 1).join(QLatin1Char('\n'));
    const YAML::Node doc = YAML::Load(yaml.toStdString());
    if (!doc.IsMap())
        return std::nullopt;
    SkillManifest manifest{valueText(doc, "name"), valueText(doc, "description")};
    if (manifest.name.isEmpty())
        return std::nullopt;
    return manifest;
}

std::optional<SkillManifest> SkillManifestParser::_parseKeyValueHeader(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    std::optional<QString> name;
    std::optional<QString> description;
    // The scan pays no heed to "---" lines, so it also reads a block that YAML rejected: after an
    // unclosed quote in the description, the name line is still found. Quotes around a value are
    // kept here, unlike in YAML.
    for (qsizetype i = 0; i < lines.size() && i < 30; ++i) {
        const QString &line = lines[i];
        // The first matching line wins; later ones are not looked at once name is set.
        if (!name) {
            const auto m = nameLine().match(line);
            if (m.hasMatch())
                name = m.captured(1).trimmed();
        }
        if (!description) {
            const auto m = descriptionLine().match(line);
            if (m.hasMatch())
                description = m.captured(1).trimmed();
        }
        if (name && description && !name->isEmpty() && !description->isEmpty())
            break;
    }
    if (!name || name->isEmpty())
        return std::nullopt;
    return SkillManifest{*name, description.value_or(QString())};
}

std::optional<SkillManifest> SkillManifestParser::parseText(const QString &text)
{
    try {
        // Front matter without a name gives an empty optional, not an exception, and goes on to
        // the header lines too.
        if (auto manifest = _parseYamlFrontmatter(text))
            return manifest;
    } catch (const std::exception &) {
        // A front matter that does not parse falls back to the header lines.
    }
    return _parseKeyValueHeader(text);
}

std::optional<SkillManifest> SkillManifestParser::parseFromFile(const QString &file) const
{
    // An early way out for missing files and folders. The path may change before it is opened, so
    // _readFileUtf8 checks the type again.
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    QString text;
    try {
        text = _readFileUtf8(file);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    return parseText(text);
}

std::optional<SkillManifest> SkillManifestParser::parseFromSkillDir(const QString &folder) const
{
    return parseFromFile(folder + QStringLiteral("/SKILL.md"));
}
