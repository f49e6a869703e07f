#pragma once
// Set-up shared by the edit panel benchmarks: the engine manager, an event pump with a deadline,
// and the program's main (a GL-sharing application with the project XML service, quiet stderr,
// and the engine's threads ended before the application object is).

#include "bench/bench_support.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_project_xml_service.h"
#include "app/persistence/jn_project_xml.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <functional>

inline CJNEngineManager& Manager()
{
    return *CJNEngineManager::getInstance();
}

// Pumps events until `done` answers true or a minute has passed; returns its last answer.
inline bool PumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// Runs the registered benchmarks; `afterRun`, when given, releases what the benchmarks keep
// before the engine manager goes.
inline int RunPanelBenchmarks(int argc, char** argv, const std::function<void()>& afterRun = {})
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    JNSetProjectXmlService(JNRegisterProjectXml());
    QuietStderr quiet;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (afterRun)
        afterRun();
    // The engine's threads end before the application object does (a component still making its
    // GL context would otherwise wait for a GUI thread that has left).
    delete CJNEngineManager::getInstance();
    return 0;
}
