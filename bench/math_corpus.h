#pragma once

// The mixed formula corpus the math benchmarks read: one formula a line.
#include <QFile>
#include <QStringList>

#include <filesystem>

inline const QStringList &mathCorpus()
{
    static const QStringList formulas = [] {
        const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "math_formulas.txt";
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", path.string().c_str());
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }();
    return formulas;
}
