#include "ui/sessions/SessionRow.h"

#include "model/SessionColor.h"
#include "platform/SymbolIcons.h"

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>

namespace kol::SessionRow {

QString helpText(const Session& session)
{
    QString text = label(session.type) + QStringLiteral(" - ");
    if (!session.username.isEmpty())
        text += session.username + QLatin1Char('@');
    text += session.host;
    if (session.port != defaultPort(session.type))
        text += QLatin1Char(':') + QString::number(session.port);
    if (session.type == SessionType::ssh && session.ssh.agentForwarding)
        text += QLatin1Char('\n') + QCoreApplication::translate("SessionRow", "Agent forwarding activé");
    return text;
}

// The theme's icon in the colour: dark strokes take the colour, light ones a paler shade of it, so
// filled icons (a terminal window) keep their inner drawing instead of becoming a plain block.
static QIcon shaded(const QString& symbol, const QColor& colour)
{
    const QIcon base = SymbolIcons::icon(symbol);
    if (base.isNull())
        return base;
    QIcon result;
    for (const qreal scale : {1.0, 2.0}) {
        QImage image = base.pixmap(QSize(16, 16), scale).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                const double light = qGray(qUnpremultiply(p)) / 255.0 * 0.8;
                const auto mix = [&](int c) { return static_cast<int>(c + (255 - c) * light); };
                line[x] = qRgba(mix(colour.red()), mix(colour.green()), mix(colour.blue()), qAlpha(p));
            }
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    return result;
}

QIcon icon(const QString& symbol, const QColor& colour)
{
    static QHash<QString, QIcon> cache;
    const QString key = symbol + QLatin1Char('#') + QString::number(colour.rgba(), 16);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, shaded(symbol, colour));
    return *it;
}

QIcon icon(const Session& session) { return icon(session.symbol(), tint(session)); }

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace kol::SessionRow
