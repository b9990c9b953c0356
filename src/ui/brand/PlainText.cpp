/*
 * Wraps text as escaped, preformatted HTML, so `<b>` shows as typed.
 */
#include "ui/brand/PlainText.h"

#include <QTextDocument>

namespace kol::PlainText {

QString toolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

} // namespace kol::PlainText
