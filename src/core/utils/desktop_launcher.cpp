#include "utils/desktop_launcher.h"

#include <QUrlQuery>

namespace {

class NoDesktopLauncher : public DesktopLauncher {
public:
    bool canOpenInstaller() const override { return false; }
    bool openInstaller(const QString &) override { return false; }
    bool openInBrowser(const QUrl &) override { return false; }
};

std::unique_ptr<DesktopLauncher> &_current()
{
    static std::unique_ptr<DesktopLauncher> launcher;
    return launcher;
}

} // namespace

DesktopLauncher &DesktopLauncher::instance()
{
    auto &launcher = _current();
    if (!launcher)
        launcher = std::make_unique<NoDesktopLauncher>();
    return *launcher;
}

void DesktopLauncher::setInstance(std::unique_ptr<DesktopLauncher> launcher) { _current() = std::move(launcher); }

QUrl DesktopLauncher::openableLink(const QString &target)
{
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty())
            return {};
        // A user name before the host ("https://bank.com@evil.com") only poses as the host.
        QUrl link = url;
        link.setUserInfo(QString());
        return link;
    }
    if (scheme != QLatin1String("mailto"))
        return {};
    // An address: something, one "@", a domain; no host part and nothing that looks like one.
    const QString address = url.path();
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // No "@" gives -1 and a leading one gives 0, so one test covers both; "a@b@c" fails because
    // the first index is 1 and the last 3.
    if (!url.host().isEmpty() || at <= 0 || at != address.lastIndexOf(QLatin1Char('@')) || at == address.size() - 1 ||
        address.contains(QLatin1Char('/')) || address.contains(QLatin1Char(',')))
        return {};
    QUrlQuery kept;
    const QUrlQuery given(url);
    for (const char *field : {"subject", "body"}) {
        // Values stay percent-encoded, so a "%26" inside a body is not taken for a field separator
        // when added back. The first of repeated fields wins.
        for (const auto &[key, value] : given.queryItems(QUrl::FullyEncoded))
            if (key.compare(QLatin1String(field), Qt::CaseInsensitive) == 0) {
                kept.addQueryItem(QLatin1String(field), value);
                break;
            }
    }
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(address);
    if (!kept.isEmpty())
        mail.setQuery(kept);
    return mail;
}
