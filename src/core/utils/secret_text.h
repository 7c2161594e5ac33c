#pragma once

#include <QString>
#include <QStringList>

// The one rule that keeps a key, token or password out of a text that is shown, saved, logged
// or handed to a model. A server may echo what it received in any of the forms it travelled or
// is quoted in: as typed, percent-encoded in a URL (either case of hex digits, "+" for a space),
// escaped in a JSON string, or as an HTML entity. Each such occurrence becomes "***".
//
// A secret of 8 characters or more is replaced wherever it stands. A shorter one is replaced
// only where it stands as a whole token (no letter, digit or "_" of its script joined to it), as in a
// query ("key=ab&"), a header echo ("Bearer ab"), a JSON value ("\"ab\"") or a message
// ("invalid key ab"), so a two-character key does not take those letters out of every word.
// Leading and trailing white space of the secret is not part of it (it is trimmed before use).
namespace secrettext {

inline constexpr qsizetype kReplacedEverywhere = 8;

QString redact(const QString &text, const QString &secret);
// The same for a text that was cut where `cutMark` stands: the start of an occurrence that a cut
// ended goes too.
QString redactCut(const QString &text, const QString &secret, const QString &cutMark);
// All of them, the longest first, so that a short one inside a longer one leaves it whole.
QString redact(const QString &text, const QStringList &secrets);

} // namespace secrettext
