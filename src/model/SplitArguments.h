#pragma once
#include <QString>
#include <QStringList>

namespace kol {

// Splits free-form command-line text the way a user expects from a shell, without a shell:
// runs of white space (line breaks included) separate words; a single or a double quote opens a
// run that ends at the next same quote, keeps its white space and loses its quotes; quoted runs
// join what touches them ("a'b c'd" is the one word "ab cd"); '' gives an empty word; a quote
// left open keeps what was read. There is no escape character: a backslash is ordinary text.
// Walks user-perceived characters, so a quote or a space carrying a combining mark is ordinary
// text. Never fails.
QStringList splitArguments(const QString& text);

} // namespace kol
