#pragma once
// Single-element project XML documents the edit model makes and applies through the project XML
// service: clip property copies, the clip clipboard and moves of items between tracks.

#include <QByteArray>
#include <QXmlStreamWriter>

class CJNClip;

// A document holding what `write` writes, ready for a reader positioned on its element; empty when
// the XML writer failed.
template <typename Write> QByteArray JNWriteXmlFragment(Write&& write)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    write(writer);
    writer.writeEndDocument();
    return writer.hasError() ? QByteArray() : bytes;
}

// Applies each "video" or "audio" element of a clip fragment to the clip (when the kinds agree);
// other elements are skipped with their content. An unreadable fragment is logged.
void JNApplyClipFragment(const QByteArray& bytes, CJNClip* target);
