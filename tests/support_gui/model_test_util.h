#pragma once

#include "await_future.h"
#include "widget_test_util.h"

#include "controllers/settings_provider.h"
#include "theme/app_theme.h"
#include "utils/app_directories.h"
#include "controls/context_menu.h"
#include "controls/toast.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QtTest>

#include <memory>

namespace modeltest {

inline QString dataPath(const QString &name)
{
    return AppDirectories::getAppSupportDirectory() + QLatin1Char('/') + name;
}

// A settings object over an empty data folder.
inline std::shared_ptr<SettingsProvider> freshSettings()
{
    for (const QString &name : {QStringLiteral("models_config.dat"), QStringLiteral("app_config.dat")}) {
        QDir(dataPath(name)).removeRecursively();
        QFile::remove(dataPath(name));
    }
    return testsupport::awaitFuture(SettingsProvider::create());
}

// What the data folder holds now, read by a second settings object.
inline QList<ModelConfig> storedModels() { return testsupport::awaitFuture(SettingsProvider::create())->models(); }

// From now on every save of the model list fails: its file's place is taken by a folder.
inline void breakModelSaves()
{
    QFile::remove(dataPath(QStringLiteral("models_config.dat")));
    QDir().mkpath(dataPath(QStringLiteral("models_config.dat/blocker")));
}
inline void repairModelSaves() { QDir(dataPath(QStringLiteral("models_config.dat"))).removeRecursively(); }

inline QString toastText()
{
    QWidget *toast = Toast::current();
    return toast ? toast->property("message").toString() : QString();
}

// The open popup menu's item with that label, or none.
inline QWidget *menuItem(const Overlay *overlay, const QString &label)
{
    for (QWidget *w : overlay->findChildren<QWidget *>(QStringLiteral("contextMenuItem")))
        if (w->isVisible() && w->property("label").toString() == label)
            return w;
    return nullptr;
}

inline bool clickMenuItem(const Overlay *overlay, const QString &label)
{
    QWidget *item = nullptr;
    if (!QTest::qWaitFor([&] { return (item = menuItem(overlay, label)) != nullptr; }, 2000))
        return false;
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
    return true;
}

inline void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    for (const QChar ch : text) // one key press per character, Chinese ones included
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

} // namespace modeltest
