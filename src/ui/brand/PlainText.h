#pragma once
// Names that come from outside (sessions, hosts, folders, teams, members, files, what a server
// reports) are shown as they are written, never read as markup. Labels take Qt::PlainText; a
// tooltip has no such switch (Qt reads anything that looks like a tag as markup), so its text is
// escaped into a paragraph that keeps its line breaks and spaces.

#include <QString>

namespace kol::PlainText {

// Empty for an empty text (no tooltip at all).
QString toolTip(const QString& text);

} // namespace kol::PlainText
