/*
 * Supplies the application's version and stage texts, small palette-aware widgets for dialogs, and
 * the geometry of an animated logo at a given moment. LogoGeometry::compute only calculates: it
 * turns a size and a progress value into positions, radii and fractions, and paints nothing. It
 * staggers the parts by passing each its own slice of the progress to ramp or growth, and place
 * maps the branch and leaves into the centred square. The colour functions at the end return
 * constants.
 */
#include "ui/brand/Brand.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QPalette>
#include <QPushButton>
#include <cmath>

namespace kol {

namespace AppInfo {

QString version()
{
    // Worked out on the first call and kept, so the application version must be set before then; a
    // later change is not seen.
    static const QString value = [] {
        const QString v = QCoreApplication::applicationVersion();
        return v.isEmpty() ? QStringLiteral("0.1") : v;
    }();
    return value;
}

QString stage()
{
    // The translation is also kept from the first call: a translator installed afterwards does not
    // change it.
    static const QString value = QCoreApplication::translate("AppInfo", "bêta");
    return value;
}

QString pluralS(qint64 count, const QStringList& localizations)
{
    // An empty list counts as French. French keeps the singular for 0 and 1, other languages for 1
    // alone: a count of 0 gives "" in French and "s" in English.
    const bool french = localizations.isEmpty() || localizations.first().startsWith(QLatin1String("fr"));
    const bool plural = french ? count > 1 : count != 1;
    return plural ? QStringLiteral("s") : QString();
}

QString pluralS(qint64 count)
{
    return pluralS(count, {QStringLiteral("fr")});
}

} // namespace AppInfo

namespace Brand {

QColor accent(bool dark)
{
    return dark ? QColor(95, 184, 156) : QColor(47, 138, 114);
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor accent(const QPalette& palette)
{
    return accent(isDark(palette));
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the foreground role's colour, so Mid makes it softer than
    // text and lets it follow the palette.
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

void addClosingRow(QDialog* dialog, QBoxLayout* layout, const QString& buttonName)
{
    layout->addWidget(divider(dialog));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 12, 12, 12);
    row->addStretch();
    auto* close = new QPushButton(QCoreApplication::translate("Brand", "Fermer"), dialog);
    close->setObjectName(buttonName);
    // Push buttons in a dialog are auto-default otherwise, and Enter could then press this one.
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(close);
    layout->addLayout(row);
}

} // namespace Brand

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTurn = 0.15 * kPi; // the branch's 27°
constexpr double kScale = 0.84;

struct LeafDesign {
    double x, y, radius, angle;
    bool dark;
};
// In order of appearance, from the foot of the branch to its tip. Positions are in the upright
// drawing, before place tilts it; compute's loop counts on exactly seven entries.
const LeafDesign kLeaves[] = {
    {0.4215, 0.66, 0.07, kPi - 0.25, true}, {0.5685, 0.65, 0.07, 0.25, false},
    {0.449, 0.53, 0.06, kPi - 0.25, true},  {0.575, 0.52, 0.06, 0.25, false},
    {0.4695, 0.42, 0.05, kPi - 0.25, true}, {0.5745, 0.41, 0.05, 0.25, false},
    {0.525, 0.33, 0.045, -kPi / 2, false},
};

} // namespace

double LogoGeometry::ramp(double p, double a, double b)
{
    const double value = (p - a) / (b - a);
    // 0/0 (a equal to b, with p on them) or a NaN p would pass through std::clamp unchanged.
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

// Eases out with an overshoot: 0 at t = 0, about 1.10 near t = 0.58, then back to 1 at t = 1.
double LogoGeometry::growth(double t)
{
    const double u = t - 1;
    return 1 + 2.70158 * u * u * u + 1.70158 * u * u;
}

QPointF LogoGeometry::place(double x, double y) const
{
    // Shrinks and turns the point about (0.5, 0.76), the pivot, which itself lands at (0.4258,
    // 0.7176) of the square. Needs side and origin to be set already.
    const double u = (x - 0.5) * kScale;
    const double v = (y - 0.76) * kScale;
    return {origin.x() + side * (0.4258 + u * std::cos(kTurn) - v * std::sin(kTurn)),
            origin.y() + side * (0.7176 + u * std::sin(kTurn) + v * std::cos(kTurn))};
}

LogoGeometry LogoGeometry::compute(double width, double height, double progress)
{
    const double p = std::isnan(progress) ? 0 : progress;
    LogoGeometry g;
    // The logo fills the largest centred square: 200 by 100 gives a side of 100 and an origin of
    // (50, 0).
    const double s = std::min(width, height);
    g.side = s;
    g.origin = QPointF((width - s) / 2, (height - s) / 2);
    g.card = QRectF(g.origin.x() + 0.17 * s, g.origin.y() + 0.2 * s, 0.66 * s, 0.6 * s);
    g.cardCorner = 0.05 * s;
    const double c = ramp(p, 0, 0.3);
    g.cardFill = 0.06 * c;
    g.outlineFraction = c;
    g.titleFrom = QPointF(g.card.left(), g.card.top() + 0.085 * s);
    g.titleTo = QPointF(g.card.left() + c * g.card.width(), g.titleFrom.y());

    const struct {
        double dx, a, b;
        QColor color;
    } buttons[] = {{0.0475, 0.22, 0.34, QColor(224, 138, 120)},
                   {0.0875, 0.26, 0.38, QColor(227, 201, 138)},
                   {0.1275, 0.30, 0.42, QColor(143, 203, 155)}};
    // Buttons are listed even while their radius is still 0, unlike leaves, which are left out
    // until they show.
    for (const auto& b : buttons)
        g.buttons.append(Button{QPointF(g.card.left() + b.dx * s, g.card.top() + 0.0425 * s),
                                0.025 * s * ramp(p, b.a, b.b), b.color});

    g.branchStart = g.place(0.5, 0.74);
    g.branchControl1 = g.place(0.48, 0.62);
    g.branchControl2 = g.place(0.53, 0.5);
    g.branchEnd = g.place(0.52, 0.38);
    g.branchFraction = ramp(p, 0.30, 0.58);
    g.branchWidth = 0.026 * kScale * s;

    for (int i = 0; i < 7; ++i) {
        // Leaf i starts at 0.52 + 0.06 i and grows over 0.2. The last one runs from 0.88 to 1.08,
        // so at progress 1 it has t = 0.6 and is still about 10% oversized; progress is not capped
        // here.
        const double t = (p - (0.52 + 0.06 * i)) / 0.2;
        if (!(t > 0))
            continue;
        const double grown = growth(std::min(t, 1.0));
        if (grown <= 0.001)
            continue;
        const LeafDesign& d = kLeaves[i];
        g.leaves.append(Leaf{g.place(d.x, d.y), s * d.radius * kScale * grown, d.angle + kTurn, grown, d.dark});
    }
    return g;
}

} // namespace kol

namespace kol::StandardColour {

// The system's standard colours, light appearance; they read well on dark windows too.
QColor green() { return QColor(0x34, 0xC7, 0x59); }
QColor cyan() { return QColor(0x32, 0xAD, 0xE6); }
QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
QColor yellow() { return QColor(0xFF, 0xCC, 0x00); }
QColor blue() { return QColor(0x00, 0x7A, 0xFF); }
QColor gray() { return QColor(0x8E, 0x8E, 0x93); }
QColor purple() { return QColor(0xAF, 0x52, 0xDE); }
QColor brown() { return QColor(0xA2, 0x84, 0x5E); }
QColor teal() { return QColor(0x30, 0xB0, 0xC7); }
QColor indigo() { return QColor(0x58, 0x56, 0xD6); }
QColor mint() { return QColor(0x00, 0xC7, 0xBE); }

} // namespace kol::StandardColour
