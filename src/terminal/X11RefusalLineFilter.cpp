#include "terminal/X11RefusalLineFilter.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>

namespace kol {

namespace {

const QRegularExpression& pattern()
{
    // "^" matches after every line terminator (LF, CR, CRLF, VT, FF, NEL), as a line-anchored
    // search over text does; the line itself must still end with optional CRs and one LF.
    static const QRegularExpression re(
        QStringLiteral("(*ANY)^((?:\\x1B\\[[0-9;?]*[KXlh])*)X11 forwarding request failed on channel "
                       "[0-9]{1,9}(?:\\x1B\\[[0-9;?]*[KXlh])*\\r*\\n"),
        QRegularExpression::MultilineOption);
    return re;
}

} // namespace

std::string X11RefusalLineFilter::filter(std::string_view chunk)
{
    if (done_)
        return std::string(chunk);
    const int64_t n = int64_t(chunk.size());
    const int64_t inspected = std::min(n, std::max<int64_t>(0, window - seen_));
    seen_ += n;
    if (seen_ >= window)
        done_ = true;
    if (inspected == 0)
        return std::string(chunk);
    const QString text = QString::fromLatin1(chunk.data(), qsizetype(inspected));
    const QRegularExpressionMatch match = pattern().match(text);
    if (!match.hasMatch())
        return std::string(chunk);
    done_ = true;
    QString replaced = text;
    replaced.replace(match.capturedStart(0), match.capturedLength(0), match.captured(1));
    const QByteArray bytes = replaced.toLatin1();
    std::string out(bytes.constData(), size_t(bytes.size()));
    out.append(chunk.substr(size_t(inspected)));
    return out;
}

} // namespace kol
