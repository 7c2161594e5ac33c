#pragma once

// The mixed formula corpus the math benchmarks read: one formula a line.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <filesystem>

inline const QStringList &mathCorpus()
{
    static const QStringList formulas = [] {
        // __FILE__ may be relative to the build folder, which is one above the benchmark programs:
        // try it from there as well as from where the program was started.
        const std::filesystem::path relative =
            std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "math_formulas.txt";
        QStringList candidates{QString::fromStdString(relative.string())};
        if (relative.is_relative() && QCoreApplication::instance())
            candidates
                << QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).filePath(candidates.front());
        for (const QString &path : candidates) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        qFatal("cannot read %s", relative.string().c_str());
    }();
    return formulas;
}
