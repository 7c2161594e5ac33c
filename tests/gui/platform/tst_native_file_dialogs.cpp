#include "test_main.h"

#include "await_future.h"
#include "platform/native_file_dialogs.h"
#include "utils/file_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

using namespace testsupport;

// The desktop's file dialogs open without a nested event loop: the call returns at once with
// the dialog open, so no view that asked can be deleted under a loop still running on it.
class TestNativeFileDialogs : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    static QFileDialog *openDialog()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    // Asks `kind` and returns the future, with the dialog open. A dialog that still ran its own
    // loop is cancelled from inside it, so the call comes back (settled, which fails).
    static Future<std::optional<QString>> ask(const QString &kind, const QString &title)
    {
        bool returned = false;
        QTimer::singleShot(0, qApp, [&returned] {
            if (!returned)
                if (QFileDialog *dialog = openDialog())
                    dialog->reject();
        });
        FileDialogs &dialogs = FileDialogs::instance();
        Future<std::optional<QString>> future = kind == "save"   ? dialogs.saveFile(title, QStringLiteral("notes.md"))
                                                : kind == "open" ? dialogs.openFile(title, {QStringLiteral("json")})
                                                                 : dialogs.chooseFolder(title);
        returned = true;
        return future;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        installNativeFileDialogs();
    }

    void answers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how"); // accept, cancel, destroy
        for (const char *kind : {"save", "open", "folder"})
            for (const char *how : {"accept", "cancel", "destroy"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(kind, how))) << kind << how;
    }
    void answers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, how);
        const QString file = _dir.filePath(QStringLiteral("picked.json"));
        QFile(file).open(QIODevice::WriteOnly);
        const Future<std::optional<QString>> future = ask(kind, QStringLiteral("选择"));
        QVERIFY2(!future.isSettled(), "the dialog ran a loop of its own");
        QPointer<QFileDialog> dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("选择"));
        if (kind == "save")
            QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QStringLiteral("notes.md"));
        const QString expected = kind == "folder" ? _dir.path()
                                 : kind == "save" ? _dir.filePath(QStringLiteral("new.md"))
                                                  : file;
        if (how == "accept") {
            if (kind == "folder")
                dialog->setDirectory(_dir.path());
            dialog->selectFile(expected);
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (how == "cancel") {
            dialog->reject();
        } else {
            delete dialog;
        }
        const std::optional<QString> chosen = awaitFuture(future);
        if (how == "accept")
            QCOMPARE(QFileInfo(chosen.value_or(QString())).absoluteFilePath(), QFileInfo(expected).absoluteFilePath());
        else
            QVERIFY(!chosen);
        QTRY_VERIFY(dialog.isNull()); // a finished dialog deletes itself
    }
};

SOLVANE_TEST_MAIN(TestNativeFileDialogs)
#include "tst_native_file_dialogs.moc"
