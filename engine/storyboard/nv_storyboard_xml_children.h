#pragma once
// Walking the child elements of the element a storyboard reader stands in. Every child is read or
// skipped up to its own end, so the next end element the walk meets is the element's own, whatever
// it is called; the walk then stops on it. A reader error or the end of the document ends it too.

#include <QXmlStreamReader>

// Moves to the next child element: true with the reader on the child's start, false with it on the
// element's end (or at the end of the document, or on an error). A child the caller reads must be
// read up to its own end before the next call.
inline bool NvSbNextChildElement(QXmlStreamReader* reader)
{
    while (!reader->atEnd()) {
        reader->readNext();
        if (reader->isEndElement())
            return false;
        if (reader->isStartElement())
            return true;
    }
    return false;
}

// Hands every child named `name` to read (the reader on the child's start; read leaves it on the
// child's end) and skips the others; returns with the reader on the element's end.
template <typename Read> void NvSbReadChildrenNamed(QXmlStreamReader* reader, const char* name, Read read)
{
    while (NvSbNextChildElement(reader)) {
        if (reader->name() == QLatin1String(name))
            read();
        else
            reader->skipCurrentElement();
    }
}
