#pragma once

// A benchmark that measures memory runs in a fresh process of this binary, so that nothing an
// earlier case made (caches, a grown heap) raises its baseline. The case starts with
//
//     if (runInOwnProcess(state, "BM_Name"))
//         return;
//
// In the first process that runs this binary again with only that case and takes over its
// counters, its time per iteration as the counter own_time_ms (the time column is then the whole
// child's, set-up included); in the child it returns false and the case measures as usual.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

inline bool runInOwnProcess(benchmark::State &state, const char *name)
{
    static const QByteArray kChild = QByteArrayLiteral("SOLVANE_BENCH_OWN_PROCESS");
    if (qEnvironmentVariableIsSet(kChild.constData()))
        return false;
    QTemporaryDir scratch;
    const QString out = scratch.filePath(QStringLiteral("child.json"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    const QStringList args{QStringLiteral("--benchmark_filter=^%1(/|$)").arg(QLatin1String(name)),
                           QStringLiteral("--benchmark_out_format=json"), QStringLiteral("--benchmark_out=") + out};
    bool ran = false;
    for (auto _ : state) {
        if (ran)
            continue;
        ran = true;
        child.start(QCoreApplication::applicationFilePath(), args);
        if (!child.waitForFinished(30 * 60 * 1000) || child.exitCode() != 0) {
            state.SkipWithError("the benchmark's own process failed");
            return true;
        }
    }
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the benchmark's own process wrote no figures");
        return true;
    }
    const nlohmann::ordered_json report = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (!report.is_object() || !report.contains("benchmarks") || report["benchmarks"].empty()) {
        state.SkipWithError("the benchmark's own process wrote no figures");
        return true;
    }
    static const std::set<std::string> kNotCounters{"name",
                                                    "family_index",
                                                    "per_family_instance_index",
                                                    "run_name",
                                                    "run_type",
                                                    "repetitions",
                                                    "repetition_index",
                                                    "threads",
                                                    "iterations",
                                                    "real_time",
                                                    "cpu_time",
                                                    "time_unit",
                                                    "error_occurred",
                                                    "error_message",
                                                    "label"};
    const nlohmann::ordered_json &figures = report["benchmarks"][0];
    if (figures.value("error_occurred", false)) {
        state.SkipWithError(figures.value("error_message", std::string("the benchmark failed")).c_str());
        return true;
    }
    const std::string unit = figures.value("time_unit", std::string("ns"));
    const double toMs = unit == "s" ? 1e3 : unit == "ms" ? 1.0 : unit == "us" ? 1e-3 : 1e-6;
    state.counters["own_time_ms"] = figures.value("real_time", 0.0) * toMs;
    for (auto it = figures.begin(); it != figures.end(); ++it) {
        if (!kNotCounters.count(it.key()) && it.value().is_number())
            state.counters[it.key()] = it.value().get<double>();
    }
    return true;
}
