#pragma once
// Set-up shared by the caption and sticker benchmarks: the plain Qt copy of a description their
// baselines make, and the program's main (the benchmarks run with stderr quiet).

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdint>

// Copies `description` element by element through QXmlStreamReader/QXmlStreamWriter into `copy`;
// returns the number of elements copied.
inline int64_t CopyDescriptionWithQtXml(const QString& description, QString* copy)
{
    int64_t elements = 0;
    QXmlStreamReader reader(description);
    QXmlStreamWriter writer(copy);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            writer.writeStartElement(reader.qualifiedName().toString());
            writer.writeAttributes(reader.attributes());
            ++elements;
        } else if (reader.isEndElement()) {
            writer.writeEndElement();
        } else if (reader.isCharacters()) {
            writer.writeCharacters(reader.text().toString());
        }
    }
    return elements;
}

// Runs the registered benchmarks under an application of type `App` (QCoreApplication or
// QGuiApplication, as the benchmarks need).
template <class App> int RunQuietBenchmarks(int argc, char** argv)
{
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        QuietStderr quiet;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
