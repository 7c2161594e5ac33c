/*
 * Runs a bash loop in a child process that repoints one symbolic link back and forth for as long
 * as the object lives.
 */
#include "link_flipper.h"

#include <QFile>
#include <QFileInfo>

namespace testsupport {

LinkFlipper::LinkFlipper(const QString &link, const QString &first, const QString &second)
{
    QFile::remove(link);
    QFile::link(first, link);
    const QFileInfo info(link);
    // The loop makes .flip1 and .flip2 in its working directory, which must be the link's own
    // folder so that mv is a plain rename.
    _process.setWorkingDirectory(info.path());
    // The targets travel as arguments, so no quoting is needed.
    _process.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                            QStringLiteral("while :; do ln -sfn \"$1\" .flip1 && mv -T .flip1 \"$3\"; "
                                                           "ln -sfn \"$2\" .flip2 && mv -T .flip2 \"$3\"; done"),
                                            QStringLiteral("flipper"), first, second, info.fileName()});
    _process.waitForStarted();
}

LinkFlipper::~LinkFlipper()
{
    _process.kill();
    _process.waitForFinished();
}

} // namespace testsupport
