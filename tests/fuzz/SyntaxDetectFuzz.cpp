// Chooses a language for an arbitrary file name, path and first line (split at the first two
// NUL bytes). Invariants: the answer is one of the offered languages, and a file name that the
// tables know decides whatever the first line says.
#include "editor/EditorSyntax.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kol;
    if (size > 4096)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> parts = bytes.split('\0');
    const QString fileName = QString::fromUtf8(parts.value(0));
    const QString path = QString::fromUtf8(parts.value(1));
    const QString firstLine = QString::fromUtf8(parts.value(2));
    const QString id = EditorSyntax::detect(fileName, path, firstLine);
    bool offered = false;
    for (const auto& entry : EditorSyntax::all())
        offered = offered || entry.first == id;
    if (!offered)
        std::abort();
    const QString withoutLine = EditorSyntax::detect(fileName, path, QString());
    if (withoutLine != u"text" && withoutLine != u"log" && withoutLine != id)
        std::abort();
    return 0;
}
