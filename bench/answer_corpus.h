#pragma once

// The model answers of tests/fixtures/answers, read once: each file as UTF-8 bytes and as text.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <filesystem>

struct AnswerFile {
    QString name;
    QByteArray utf8;
    QString text;
};

inline const QList<AnswerFile> &answerCorpus()
{
    static const QList<AnswerFile> answers = [] {
        // The checkout's folder, wherever the benchmark runs from.
        const std::filesystem::path folder = std::filesystem::path(SOLVANE_SOURCE_DIR) / "tests" / "fixtures" / "answers";
        const QDir dir(QString::fromStdString(folder.string()));
        QList<AnswerFile> out;
        for (const QString &name : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                qFatal("cannot read %s", qPrintable(file.fileName()));
            const QByteArray bytes = file.readAll();
            out.append({name, bytes, QString::fromUtf8(bytes)});
        }
        if (out.isEmpty())
            qFatal("no answers in %s", folder.string().c_str());
        return out;
    }();
    return answers;
}
