#include "model/TerminalOutputText.h"

#include <QRegularExpression>

namespace kol::TerminalOutputText {

namespace {

// Compiled once; matching a const expression from several threads is safe.
const QRegularExpression& controlSequence()
{
    static const QRegularExpression re(QStringLiteral("\\x1B\\[[0-9;?]*[ -/]*[@-~]"));
    return re;
}

const QRegularExpression& operatingSystemCommand()
{
    static const QRegularExpression re(QStringLiteral("\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)"));
    return re;
}

} // namespace

QString withoutEscapes(const QString& output)
{
    QString text = output;
    text.remove(QLatin1Char('\r'));
    text.remove(controlSequence());
    text.remove(operatingSystemCommand());
    return text;
}

} // namespace kol::TerminalOutputText
